// mkupdate: the makers' tool that checks and packs a game's update, and lists, verifies and
// extracts built updaters.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "own_stub.h"
#include "payload/archive_writer.h"
#include "tool.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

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

void PrintUsage(FILE* to) {
  fputs("usage: mkupdate COMMAND ...   (mkupdate COMMAND --help for its options)\n", to);
  for (const Command& c : kCommands) fprintf(to, "  mkupdate %s\n", c.summary);
  fputs("  mkupdate --version                 shows the versions of mkupdate and of the Updata.exe beside it\n", to);
  fputs("\nThe settings file install.env is described in docs/install-env.md.\n", to);
}

#ifdef _WIN32
// The wide command line as UTF-8, so that no argument goes through the system code page.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 0; i < count; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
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
  std::vector<std::string> arguments = Utf8Arguments();
  std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  if (!arguments.empty()) {
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
  }
#endif
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : 0;
  }
  if (strcmp(argv[1], "--version") == 0) return RunVersion();
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  fprintf(stderr, "mkupdate: %s: no such command\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
