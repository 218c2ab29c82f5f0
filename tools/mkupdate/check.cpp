// mkupdate check DIR: what the updater would make of a folder, before it is packed.
#include <system_error>

#include "folder_check.h"
#include "left_out.h"
#include "options.h"
#include "tool.h"

int RunCheck(int argc, char** argv) {
  CommandOptions options("check", "Reads DIR as the updater will and reports each mistake as "
                                  "FILE:LINE: error|warning: text. Exit code 1 on any error.");
  options.Add()("strict", "count warnings as errors");
  options.AllowQuiet();
  options.AddPositional("DIR", "the folder to be packed");
  options.Require({"DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  fs::path root = PathOption(*args, "DIR");
  std::vector<TreeEntry> entries;
  std::string error;
  std::error_code code;
  // Fails before anything is collected, and the message tells a path that exists but is not a
  // folder apart from one that is absent.
  if (!fs::is_directory(root, code)) {
    return Fail(ShowPath(root) + ": " + (fs::exists(root, code) ? "not a folder" : "no such folder"));
  }
  if (!CollectTree(root, &entries, &error)) return Fail(error);
  // Litter files are removed from `entries` before CheckFolder sees them, so they raise no
  // findings. Each one only gets a note, which --quiet hides.
  for (const std::string& name : LeaveOutLitter(&entries)) {
    Note("mkupdate: note: " + name + ": left out of the pack (a file Windows or macOS makes by itself)");
  }
  FolderCheck check = CheckFolder(entries);
  const bool strict = (*args).count("strict") > 0;
  // `strict` is passed on to PrintFindings, and the exit code depends only on the count of errors
  // it returns, so any findings that do not count as errors still exit 0.
  int errors = PrintFindings(check, strict);
  if (check.findings.empty() && !IsQuiet()) Say("no findings: the folder packs as it stands");
  return errors > 0 ? kExitFailure : 0;
}
