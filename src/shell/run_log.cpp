// The run's log: cp932 lines turned into UTF-8, written and flushed one by one so that a run
// that is killed still leaves every step before it.
#include "shell/run_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/cp932.h"

namespace {

constexpr UINT kJapaneseCodePage = 932;
constexpr size_t kLogLineSize = 2048;

FILE* g_log = nullptr;
bool g_exit_logged = false;

void WriteUtf8(const char* text) {
  wchar_t wide[kLogLineSize];
  int length = MultiByteToWideChar(kJapaneseCodePage, 0, text, -1, wide, static_cast<int>(kLogLineSize));
  if (length <= 0) return;
  char utf8[kLogLineSize * 3];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr);
  if (bytes <= 1) return;
  fwrite(utf8, 1, static_cast<size_t>(bytes - 1), g_log);
}

// Line breaks inside a notice's text become blanks: one step, one line.
void WriteLine(const char* text) {
  if (!g_log) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  fprintf(g_log, "%02u:%02u:%02u.%03u ", static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
          static_cast<unsigned>(now.wSecond), static_cast<unsigned>(now.wMilliseconds));
  char line[kLogLineSize];
  CopyText(line, sizeof line, text);
  for (char* c = line; *c; ++c) {
    if (IsLeadByte(static_cast<unsigned char>(*c)) && c[1]) {
      ++c;
    } else if (*c == '\n' || *c == '\r') {
      *c = ' ';
    }
  }
  WriteUtf8(line);
  fputs("\r\n", g_log);
  fflush(g_log);
}

// A run that ends some other way (an exit not through EndRun) still closes its log.
void CloseRunLog() {
  if (!g_log) return;
  if (!g_exit_logged) WriteLine("ended without an exit code recorded");
  fclose(g_log);
  g_log = nullptr;
}

}  // namespace

bool OpenRunLog(const char* path) {
  if (g_log) return true;
  g_log = fopen(path, "wb");
  if (!g_log) return false;
  atexit(CloseRunLog);
  return true;
}

void LogLine(const char* format, ...) {
  if (!g_log) return;
  char text[kLogLineSize];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof text, format, args);
  va_end(args);
  WriteLine(text);
}

void LogExitCode(int exit_code) {
  if (!g_log || g_exit_logged) return;
  LogLine("exit code %d", exit_code);
  g_exit_logged = true;
}

void EndRun(int exit_code) {
  LogExitCode(exit_code);
  exit(exit_code);
}
