// Runs of the updater that nobody answers: started with switches, watched until they end by
// themselves while every message box they show is noted, and the run's UTF-8 log read back.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// How a run that nobody answered ended.
struct UnattendedRun {
  std::optional<DWORD> exit_code;    // nothing when it did not end in time (it is then killed)
  std::vector<std::string> notices;  // the text of every message box seen meanwhile
  std::vector<std::string> windows;  // class and title of every other visible window seen
};

// Starts `exe` with `arguments` in the exe's folder and waits, answering nothing, until it ends.
UnattendedRun RunUnattended(const std::string& exe, const std::string& arguments, unsigned timeout_ms = 30000);

// The exit code as the process reported it (GetExitCodeProcess gives -1 as 0xFFFFFFFF).
constexpr DWORD AsExitCode(int code) { return static_cast<DWORD>(code); }

// The log's lines without their time stamps, turned from UTF-8 into cp932 so that they compare
// with the tests' literals. Nothing when the file is missing or is not valid UTF-8.
std::optional<std::vector<std::string>> ReadRunLog(const std::string& path);
// True when one of `lines` contains `part`.
bool HasLineWith(const std::vector<std::string>& lines, const std::string& part);

}  // namespace e2e
