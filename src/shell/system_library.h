// Code comes only from the system folder: the restricted DLL search and explicit system loads.
#pragma once
#include <windows.h>

// Takes the application folder and the current directory out of every later DLL search, so
// that DLLs loaded at run time (by the shell, COM, the folder browser) come from the system
// folder. Where the system lacks the calls, the search stays as it was.
void RestrictDllSearch();

// Loads `name` (a bare DLL name) from the system folder only; null when it cannot be had.
HMODULE LoadSystemLibrary(const char* name);

// Milliseconds since Windows started, from winmm.dll in the system folder (the tick count where
// that cannot be loaded: the same clock).
DWORD MillisecondsSinceStart();
