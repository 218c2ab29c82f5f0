// mkupdate extract X.exe DIR: unpacks an updater's payload into a folder.
#include "options.h"
#include "tool.h"
#include "walk.h"

// Parses the extract command line and hands the walk to WalkUpdater with an output root, so the
// payload is written rather than only walked. When parsing fails or only help is asked for, Parse
// yields nothing and exit_code holds the status to return.
int RunExtract(int argc, char** argv) {
  CommandOptions options("extract", "Unpacks an updater's payload into DIR, with the entries' time stamps.");
  options.Add()("force", "write over files of the same names already in DIR");
  options.AllowQuiet();
  options.Add()("base", "the folder of an earlier version of the game, from which delta entries are rebuilt "
                        "(without it they are checked and passed over)",
                cxxopts::value<std::string>(), "DIR");
  options.AddPositional("UPDATER", "a packed updater");
  options.AddPositional("DIR", "the folder to write into (created when missing); no file in it is overwritten "
                                "without --force");
  options.Require({"UPDATER", "DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  fs::path root = PathOption(*args, "DIR");
  fs::path base = PathOption(*args, "base");
  // An empty --base becomes a null pointer, which WalkUpdater receives as "no earlier version
  // given".
  return WalkUpdater(PathOption(*args, "UPDATER"), &root, (*args).count("force") > 0, base.empty() ? nullptr : &base);
}
