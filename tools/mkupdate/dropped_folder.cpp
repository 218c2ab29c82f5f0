// mkupdate DIR: a folder dropped on the tool (or given as its only argument) is checked and packed
// beside itself as DIR_Update.exe, the way a maker expects from a tool used without a command line.
#include <cstdio>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#endif

#include "files.h"
#include "tool.h"

namespace {

constexpr char kOutputSuffix[] = "_Update.exe";

// True when the maker answers yes on standard input.
bool AskYes(const std::string& question) {
  if (!IsTerminal(Stream::kErr)) return false;
  WriteLine(Stream::kErr, question + " [y/N]");
  char answer[16] = "";
  if (!fgets(answer, sizeof answer, stdin)) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

// Explorer opens a console for the tool alone and closes it when the tool ends: keep it open
// until the maker has read it. A console that a shell shares is left alone.
void WaitBeforeClosing() {
#ifdef _WIN32
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  WriteLine(Stream::kErr, "Press any key to close this window.");
  _getch();
#endif
}

fs::path DroppedFolderOutput(const fs::path& folder) {
  fs::path clean = folder;
  while (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  fs::path name = clean.filename();
  name += kOutputSuffix;
  return clean.parent_path() / name;
}

}  // namespace

int RunDroppedFolder(const std::string& argument) {
  fs::path folder = PathFromArgument(argument.c_str());
  fs::path out = DroppedFolderOutput(folder);
  std::error_code code;
  int result = kExitFailure;
  if (fs::exists(out, code) &&
      !AskYes("mkupdate: " + ShowPath(out) + " is already there; replace it with a new pack of " +
              ShowPath(folder) + "?")) {
    Fail(ShowPath(out) + ": already there; nothing written (mkupdate pack --out FILE DIR writes another name)");
  } else {
    Note("mkupdate: packing " + ShowPath(folder) + " into " + ShowPath(out));
    std::string out_text = ShowPath(out);
    std::string command = "pack", out_option = "--out", dir = argument;
    char* pack_argv[] = {&command[0], &out_option[0], &out_text[0], &dir[0], nullptr};
    result = RunPack(4, pack_argv);
  }
  WaitBeforeClosing();
  return result;
}
