// mkupdate check DIR: what the updater would make of a folder, before it is packed.
#include "folder_check.h"
#include "options.h"
#include "tool.h"

int RunCheck(int argc, char** argv) {
  CommandOptions options("check", "Reads DIR as the updater will and reports each mistake as "
                                  "FILE:LINE: error|warning: text. Exit code 1 on any error.");
  options.Add()("strict", "count warnings as errors");
  options.AddPositional("DIR", "the folder to be packed");
  options.Require({"DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  fs::path root = PathOption(*args, "DIR");
  std::vector<TreeEntry> entries;
  std::string error;
  if (!CollectTree(root, &entries, &error)) return Fail(error);
  FolderCheck check = CheckFolder(entries);
  return PrintFindings(check, (*args).count("strict") > 0) > 0 ? kExitFailure : 0;
}
