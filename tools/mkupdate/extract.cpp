// mkupdate extract X.exe DIR: unpacks an updater's payload into a folder.
#include "options.h"
#include "tool.h"
#include "walk.h"

int RunExtract(int argc, char** argv) {
  CommandOptions options("extract", "Unpacks an updater's payload into DIR, with the entries' time stamps.");
  options.Add()("force", "write over files of the same names already in DIR");
  options.AllowQuiet();
  options.AddPositional("UPDATER", "a packed updater");
  options.AddPositional("DIR", "the folder to write into (created when missing); no file in it is overwritten "
                                "without --force");
  options.Require({"UPDATER", "DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  fs::path root = PathOption(*args, "DIR");
  return WalkUpdater(PathOption(*args, "UPDATER"), &root, (*args).count("force") > 0);
}
