// mkupdate verify X.exe: inflates every entry and checks its size and check value.
#include "options.h"
#include "tool.h"
#include "walk.h"

int RunVerify(int argc, char** argv) {
  CommandOptions options("verify", "Inflates every entry of an updater's payload and checks its size and "
                                   "check value; names the first damaged entry.");
  options.AddPositional("UPDATER", "a packed updater");
  options.Require({"UPDATER"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  return WalkUpdater(PathOption(*args, "UPDATER"), nullptr);
}
