// Start-up's configuration check on its own: extracts this program's payload configuration
// files into a folder, changes one as another program might, and checks them.
// Usage: config_check_probe FOLDER none|append|flip FILE
// Exit code: 0 all as extracted and held against writing, 1 a difference found, 2 held files
// could still be opened for writing, 3 bad arguments.
#include <windows.h>

#include <cstring>
#include <string>

#include "payload/payload.h"
#include "payload/config_check.h"

namespace {

// Changes the file as a program of the same user could between extraction and reading.
void Change(const std::string& path, const char* how) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  if (std::strcmp(how, "append") == 0) {
    SetFilePointer(file, 0, nullptr, FILE_END);
    WriteFile(file, "x", 1, &done, nullptr);
  } else {
    char first = 0;
    ReadFile(file, &first, 1, &done, nullptr);
    first = static_cast<char>(first ^ 1);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    WriteFile(file, &first, 1, &done, nullptr);
  }
  CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 3;
  const std::string folder = argv[1];
  const std::string file = folder + "\\" + argv[3];
  ExtractPayload(folder.c_str(), ExtractMode::ConfigOnly);
  if (std::strcmp(argv[2], "none") != 0) Change(file, argv[2]);
  int result = HoldConfigFiles(folder.c_str()) == 0 ? 0 : 1;
  if (result == 0) {
    HANDLE writer = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
      CloseHandle(writer);
      result = 2;
    }
  }
  ReleaseConfigFiles();
  return result;
}
