// End-to-end driver: programs started under Wine, their exit codes and their ending.
#pragma once
#include <windows.h>

#include <optional>
#include <set>
#include <string>

#include "driver_wait.h"

namespace e2e {

// The exit code of a fatal ending, exit(-1), as GetExitCodeProcess gives it.
constexpr DWORD kExitFailure = 0xFFFFFFFFu;

// A started program. Move-only; a program still running when its record dies is killed, so a
// failing test never leaves it behind.
class Process {
 public:
  Process() = default;
  Process(HANDLE handle, DWORD pid) : handle_(handle), pid_(pid) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  DWORD pid() const { return pid_; }
  bool Running() const;

 private:
  HANDLE handle_ = nullptr;
  DWORD pid_ = 0;
};

// Starts `exe` (with an optional command-line tail) in `working_dir` (empty: the exe's folder).
// An invalid record and a gtest failure when it cannot be started.
Process StartUpdater(const std::string& exe, const std::string& working_dir = "");
// The same without waiting for the program's message loop: for a run that may never have one.
Process LaunchProgram(const std::string& exe, const std::string& arguments,
                      const std::string& working_dir = "");
Process StartProgram(const std::string& exe, const std::string& arguments,
                     const std::string& working_dir = "");
// The exit code, or nothing (and a gtest failure listing the windows) when it did not end in time.
std::optional<DWORD> WaitForExit(Process& process, unsigned timeout_ms = kExitWaitMs);
// Ends the program now (exit code 0xDEAD) and waits for it.
void Kill(Process& process);
// Ids of the running processes whose executable file is named `exe_name` (any case). A program
// that a process starts appears here as soon as the starting call returns, so comparing the set
// before and after a program has ended shows whether it started one, without waiting for windows.
std::set<DWORD> ProcessesNamed(const std::string& exe_name);

}  // namespace e2e
