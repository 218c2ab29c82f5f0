// mkupdate: the makers' tool that checks and packs a game's update, and lists, verifies and
// extracts built updaters.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "arguments.h"
#include "files.h"
#include "own_stub.h"
#include "payload/archive_writer.h"
#include "tool.h"

namespace {

// The name is matched exactly against the first argument. run receives the arguments shifted by
// one, so its argv[0] is the command name. summary follows "  mkupdate " in the usage text.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

// This order is both the order of the usage lines and the order in which the first argument is
// matched.
const Command kCommands[] = {
    {"check", RunCheck, "check DIR                 reports what the updater would make of DIR"},
    {"pack", RunPack, "pack --out X.exe DIR      checks DIR, then packs it behind the Updata.exe beside mkupdate"},
    {"init", RunInit, "init DIR                  writes a starter install.env and menu picture"},
    {"list", RunList, "list X.exe                shows the entries of an updater's payload"},
    {"verify", RunVerify, "verify X.exe              inflates every entry and checks sizes and check values"},
    {"extract", RunExtract, "extract X.exe DIR         unpacks the payload into DIR"},
    {"diff", RunDiff, "diff OLD NEW OUT          writes into OUT what changed from OLD to NEW, deletions in install.env"},
    {"picture", RunPicture, "picture IN OUT            converts PNG/BMP to RCT or RCT to PNG"},
};

void PrintUsage(Stream to) {
  WriteLine(to, "usage: mkupdate COMMAND ...   (mkupdate COMMAND --help for its options)");
  for (const Command& c : kCommands) WriteLine(to, std::string("  mkupdate ") + c.summary);
  WriteLine(to, "  mkupdate --version                 shows the versions of mkupdate and of the Updata.exe beside it");
  WriteLine(to, "  mkupdate DIR              checks DIR and packs it beside itself as DIR_Update.exe (a folder "
                "dropped on the tool)");
  WriteLine(to, "");
  WriteLine(to, "The settings file install.env is described in docs/install-env.md.");
}

bool IsFolder(const std::string& argument) {
  std::error_code code;
  return fs::is_directory(PathFromArgument(argument.c_str()), code);
}

#ifdef _WIN32
// The wide command line as UTF-8, so that no argument goes through the system code page.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  // On failure this returns an empty list, and main falls back to argv.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 0; i < count; ++i) {
    // With a length of −1 and no buffer, the call returns the bytes needed, terminator included.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // At least one byte is allocated so &text[0] is valid. The resize below drops the terminator,
    // leaving an empty string when the conversion failed.
    std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], size, nullptr, nullptr);
    text.resize(strlen(text.c_str()));
    arguments.push_back(text);
  }
  LocalFree(wide);
  return arguments;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  std::vector<std::string> given = Utf8Arguments();
  if (given.empty()) given.assign(argv, argv + argc);
#else
  std::vector<std::string> given(argv, argv + argc);
#endif
  std::vector<std::string> notes;
  // Any notes the repair produces go to standard error before a command runs.
  std::vector<std::string> arguments = RepairQuotedFolders(given, IsFolder, &notes);
  for (const std::string& note : notes) WriteLine(Stream::kErr, "mkupdate: note: " + note);
  std::vector<char*> pointers;
  // The pointers point into the strings held in arguments, which lives until main returns. A null
  // pointer ends the list, as in a C argv.
  for (std::string& a : arguments) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = pointers.data();

  // With no command, the usage goes to standard error and ends with kExitUsage. An explicit --help
  // or -h prints it to standard output and ends with 0.
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? Stream::kErr : Stream::kOut);
    return argc < 2 ? kExitUsage : 0;
  }
  if (strcmp(argv[1], "--version") == 0) return RunVersion();
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  // Tried only after every command name, so a folder named like a command is taken as that
  // command. Only a lone argument counts as a dropped folder.
  if (argc == 2 && IsFolder(argv[1])) return RunDroppedFolder(argv[1]);
  WriteLine(Stream::kErr, std::string("mkupdate: ") + argv[1] + ": no such command" +
                              (argc == 2 ? " (nor a folder to pack)" : ""));
  PrintUsage(Stream::kErr);
  return kExitUsage;
}
