// Code comes only from the system folder: the restricted DLL search and explicit system loads.
//
// The updater runs with administrator rights and usually starts from a downloads folder, where
// a planted DLL may wait. Its import table therefore names only DLLs that Windows always takes
// from the system folder; everything else is loaded here, by the system folder's path.
#include "shell/system_library.h"

#include "shell/cp932.h"

namespace {

// Windows 8, or Windows 7 and Vista with the loader update; absent from older headers.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);
using TimeGetTimeFunction = DWORD(WINAPI*)();

}  // namespace

void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto set_default = SystemFunction<SetDefaultDllDirectoriesFunction>(kernel, "SetDefaultDllDirectories");
  if (set_default) set_default(kSearchSystem32);
  // The empty text takes the current directory (the work folder, later) out of the search
  // order on systems without the call above too.
  auto set_directory = SystemFunction<SetDllDirectoryFunction>(kernel, "SetDllDirectoryA");
  if (set_directory) set_directory("");
}

HMODULE LoadSystemLibrary(const char* name) {
  HMODULE module = LoadLibraryExA(name, nullptr, kSearchSystem32);
  if (module) return module;
  // Systems that do not know the flag refuse the call: name the file by its full path instead,
  // and let its own dependencies be searched from the system folder too.
  char path[kPathSize];
  UINT length = GetSystemDirectoryA(path, sizeof path);
  if (length == 0 || length >= sizeof path) return nullptr;
  if (!AppendText(path, sizeof path, "\\") || !AppendText(path, sizeof path, name)) return nullptr;
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

DWORD MillisecondsSinceStart() {
  HMODULE winmm = LoadSystemLibrary("winmm.dll");
  auto time_get_time = SystemFunction<TimeGetTimeFunction>(winmm, "timeGetTime");
  DWORD milliseconds = time_get_time ? time_get_time() : GetTickCount();
  if (winmm) FreeLibrary(winmm);
  return milliseconds;
}
