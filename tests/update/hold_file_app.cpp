// Holds one file open without sharing, as a running game holds its files: opens the file named by
// its first argument, signals the event named by its second, and waits until it is ended (or a
// few minutes have passed, so that it never outlives a test run).
#include <windows.h>

#include <cstdlib>

namespace {
constexpr DWORD kLongestHoldMs = 300000;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc != 3) return 2;
  HANDLE file = CreateFileA(__argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, __argv[2]);
  if (!ready) {
    CloseHandle(file);
    return 4;
  }
  SetEvent(ready);
  CloseHandle(ready);
  Sleep(kLongestHoldMs);
  CloseHandle(file);
  return 0;
}
