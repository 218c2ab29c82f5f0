// End-to-end driver: starting, waiting for and ending programs.
#include "driver_processes.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <vector>

#include "driver_files.h"
#include "driver_internal.h"

namespace e2e {

namespace {

// Exit code given to a program the driver kills.
constexpr UINT kKilledExitCode = 0xDEAD;

}  // namespace

Process::Process(Process&& other) noexcept : handle_(other.handle_), pid_(other.pid_) {
  other.handle_ = nullptr;
  other.pid_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Releases what this record holds first: a running program is killed and its handle closed
    // before the other's is taken.
    this->~Process();
    handle_ = other.handle_;
    pid_ = other.pid_;
    other.handle_ = nullptr;
    other.pid_ = 0;
  }
  return *this;
}

Process::~Process() {
  // A moved-from or never-started record holds nothing.
  if (!handle_) return;
  if (Running()) {
    TerminateProcess(handle_, kKilledExitCode);
    // Gives the program time to end before the handle is closed.
    WaitForSingleObject(handle_, Scaled(kWaitMs));
  }
  CloseHandle(handle_);
  handle_ = nullptr;
}

bool Process::Running() const {
  // A zero timeout only tests the handle: WAIT_TIMEOUT means it is not yet signalled, so the
  // program still runs.
  return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

Process StartUpdater(const std::string& exe, const std::string& working_dir) {
  return StartProgram(exe, std::string(), working_dir);
}

Process LaunchProgram(const std::string& exe, const std::string& arguments,
                      const std::string& working_dir) {
  std::string path = ToWindowsPath(exe);
  // With no working folder, the exe's folder: everything before its last backslash.
  std::string folder = working_dir.empty() ? path.substr(0, path.find_last_of('\\'))
                                           : ToWindowsPath(working_dir);
  // Quoted so a path with spaces stays one argument; arguments follow after a space.
  std::string command = "\"" + path + "\"";
  if (!arguments.empty()) command += " " + arguments;
  // CreateProcessA may modify the command line, so it gets a writable, NUL-terminated copy.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &info)) {
    ADD_FAILURE() << "cannot start " << path << " in " << folder << ": error "
                  << GetLastError();
    return Process();
  }
  // Only the process handle is kept; the thread handle is closed at once.
  CloseHandle(info.hThread);
  // Later failed waits list this program's windows.
  detail::g_reported_pid = info.dwProcessId;
  return Process(info.hProcess, info.dwProcessId);
}

Process StartProgram(const std::string& exe, const std::string& arguments,
                     const std::string& working_dir) {
  Process process = LaunchProgram(exe, arguments, working_dir);
  // Let the program reach its message loop before the test looks for windows.
  if (process.valid()) WaitForInputIdle(process.handle(), Scaled(kWaitMs));
  return process;
}

std::optional<DWORD> WaitForExit(Process& process, unsigned timeout_ms) {
  if (!process.valid()) {
    ADD_FAILURE() << "waiting for a program that was never started";
    return std::nullopt;
  }
  detail::g_reported_pid = process.pid();
  // The same scaled timeout is both waited and reported.
  if (WaitForSingleObject(process.handle(), Scaled(timeout_ms)) != WAIT_OBJECT_0) {
    detail::ReportTimeout("the program to end", Scaled(timeout_ms));
    return std::nullopt;
  }
  DWORD code = 0;
  // Failing to read the code returns nothing without a gtest failure.
  if (!GetExitCodeProcess(process.handle(), &code)) return std::nullopt;
  return code;
}

void Kill(Process& process) {
  if (!process.valid()) return;
  // The record keeps its handle, so valid() stays true and the destructor closes it.
  TerminateProcess(process.handle(), kKilledExitCode);
  WaitForSingleObject(process.handle(), Scaled(kWaitMs));
}

std::set<DWORD> ProcessesNamed(const std::string& exe_name) {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot list the running processes";
    return ids;
  }
  PROCESSENTRY32 entry;
  // Process32First requires dwSize set to the structure's size.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // szExeFile is compared without case, e.g. "updata.exe" matches "Updata.exe".
    if (lstrcmpiA(entry.szExeFile, exe_name.c_str()) == 0) ids.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

}  // namespace e2e
