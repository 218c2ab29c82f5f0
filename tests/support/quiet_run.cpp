// Unattended runs of the updater and its log, for the quiet mode scenarios.
#include "quiet_run.h"

#include <gtest/gtest.h>

#include <set>

#include "driver.h"

namespace e2e {

namespace {

// The code page of the tests' literals, into which log text is converted before comparison.
constexpr UINT kJapaneseCodePage = 932;
// A log line begins with "hh:mm:ss.mmm ".
constexpr size_t kStampLength = 13;

// `seen` is kept across polls so that each window is recorded once. A window that is the topmost
// notice of the process adds its text to `notices`; every other window adds "class title" to
// `windows`.
void NoteWindows(DWORD pid, std::set<HWND>* seen, UnattendedRun* run) {
  for (HWND window : VisibleWindows(pid)) {
    if (!seen->insert(window).second) continue;
    std::optional<Notice> notice = FindMessageBox(pid, nullptr);
    if (notice && notice->window == window) {
      run->notices.push_back(notice->text);
    } else {
      run->windows.push_back(ClassName(window) + " " + WindowText(window));
    }
  }
}

// The first conversion validates: with MB_ERR_INVALID_CHARS, invalid UTF-8 returns 0 and yields
// nothing. Empty input is handled up front because a zero-length conversion also returns 0.
std::optional<std::string> Cp932FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], wide_length);
  int length = WideCharToMultiByte(kJapaneseCodePage, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(kJapaneseCodePage, 0, wide.data(), wide_length, &text[0], length, nullptr, nullptr);
  return text;
}

}  // namespace

// Waits on the process handle kPollMs at a time and notes new windows each round. On timeout the
// process is killed and exit_code stays empty.
UnattendedRun RunUnattended(const std::string& exe, const std::string& arguments, unsigned timeout_ms) {
  UnattendedRun run;
  Process process = LaunchProgram(exe, arguments);
  if (!process.valid()) return run;
  std::set<HWND> seen;
  const DWORD limit = Scaled(timeout_ms);
  const DWORD start = GetTickCount();
  while (WaitForSingleObject(process.handle(), kPollMs) == WAIT_TIMEOUT) {
    NoteWindows(process.pid(), &seen, &run);
    if (GetTickCount() - start >= limit) {
      ADD_FAILURE() << "the run did not end by itself within " << limit << " ms:\n" << DescribeWindows(process.pid());
      Kill(process);
      return run;
    }
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.handle(), &code)) run.exit_code = code;
  return run;
}

std::optional<std::vector<std::string>> ReadRunLog(const std::string& path) {
  std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  std::vector<std::string> lines;
  size_t at = 0;
  // Splits on CRLF. A final CRLF adds no empty line, because `at` then reaches the size.
  while (at < bytes->size()) {
    size_t end = bytes->find("\r\n", at);
    if (end == std::string::npos) end = bytes->size();
    std::string line = bytes->substr(at, end - at);
    at = end + 2;
    // Drops the 13-byte stamp: "hh:mm:ss.mmm started" becomes "started". A line no longer than the
    // stamp becomes empty.
    std::optional<std::string> text = Cp932FromUtf8(line.size() > kStampLength ? line.substr(kStampLength) : "");
    if (!text) return std::nullopt;
    lines.push_back(*text);
  }
  return lines;
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace e2e
