// The record of one run (/LOG=FILE): a UTF-8 text file, one line per step, the exit code last.
// A log that cannot be written changes nothing else: every call then simply does nothing.
#pragma once

#include "shell/services.h"

// Creates (or empties) the log at `path`, a cp932 path taken from the current directory;
// false when it cannot be written.
bool OpenRunLog(const char* path);
// One line of cp932 text, formatted; nothing without a log.
void LogLine(const char* format, ...) ZOLMIR_PRINTF(1, 2);
// The last line with the exit code, then the normal process exit with it.
[[noreturn]] void EndRun(int exit_code);
// The last line of a run that returns its code from WinMain.
void LogExitCode(int exit_code);
