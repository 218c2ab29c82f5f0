/* A stand-in for a system DLL planted beside a program: when any process loads it, it leaves
   "<its own path>.loaded" beside itself. It exports the functions its namesakes' importers take,
   so that a program that binds to it runs on. */
/* Lean: the system headers would declare these exports as imports. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <string.h>

static void LeaveMarker(HINSTANCE self) {
  char path[MAX_PATH + 16];
  DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  strcpy(path + length, ".loaded");
  HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(self);
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI timeGetTime(void) { return GetTickCount(); }

__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
  (void)file;
  if (handle) *handle = 0;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return 0;
}

__declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void* classes) {
  (void)classes;
  return TRUE;
}
