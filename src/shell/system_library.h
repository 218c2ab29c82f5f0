// Code comes only from the system folder: the restricted DLL search and explicit system loads.
#pragma once
#include <windows.h>

// Takes the application folder and the current directory out of every later DLL search, so
// that DLLs loaded at run time (by the shell, COM, the folder browser) come from the system
// folder. Where the system lacks the calls, the search stays as it was.
void RestrictDllSearch();

// A function of `module` as its own type; null when the module or the function is missing.
template <typename Function>
Function SystemFunction(HMODULE module, const char* name) {
  FARPROC found = module ? GetProcAddress(module, name) : nullptr;
  // Through the generic function type, which converts to any other without complaint.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// A function of kernel32, which every process has loaded; null on systems without it.
template <typename Function>
Function KernelFunction(const char* name) {
  return SystemFunction<Function>(GetModuleHandleA("kernel32.dll"), name);
}

// Loads `name` (a bare DLL name) from the system folder only; null when it cannot be had.
HMODULE LoadSystemLibrary(const char* name);

// Milliseconds since Windows started, from winmm.dll in the system folder (the tick count where
// that cannot be loaded: the same clock).
DWORD MillisecondsSinceStart();
