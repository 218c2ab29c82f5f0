// Whole-or-absent outputs: per-run temporaries beside the target, the move into place, and the
// removal of what an interrupted run leaves (a thread of its own takes the signal on Linux, the
// console's control handler on Windows; both hold the same lock as the move into place, so a
// run either finishes its output or leaves nothing).
#include "outputs.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Tries of a fresh name before the run gives up (another run holds each one it tried).
constexpr unsigned kNameTries = 1000;
#ifdef _WIN32
// Another run's move over the same target can hold it for a moment.
constexpr int kMoveTries = 20;
constexpr DWORD kMoveRetryMs = 50;
#endif

std::mutex g_pending_lock;
std::vector<fs::path>& Pending() {
  static std::vector<fs::path> pending;
  return pending;
}

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

void RemovePending() {
  std::error_code ignored;
  for (const fs::path& path : Pending()) fs::remove_all(path, ignored);
}

bool MoveLocked(const fs::path& from, const fs::path& to, std::string* reason) {
#ifdef _WIN32
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD error = GetLastError();
    if (attempt + 1 >= kMoveTries || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      SetLastError(error);
      *reason = LastSystemReason();
      return false;
    }
    Sleep(kMoveRetryMs);
  }
#else
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *reason = LastSystemReason();
  return false;
#endif
}

// A new file, never one another run made: false with errno / the last error set.
FILE* CreateNew(const fs::path& path, bool* taken) {
#ifdef _WIN32
  // Shared for deletion, so that Ctrl-C can remove it while the writer still holds it.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *taken = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
  if (descriptor < 0) {
    CloseHandle(handle);
    *taken = false;
    return nullptr;
  }
  FILE* file = _fdopen(descriptor, "wb");
  if (!file) _close(descriptor);
#else
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    *taken = errno == EEXIST;
    return nullptr;
  }
  FILE* file = fdopen(descriptor, "wb");
  if (!file) close(descriptor);
#endif
  *taken = false;
  return file;
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD) {
  std::lock_guard<std::mutex> hold(g_pending_lock);
  RemovePending();
  // As the system's own handler ends a program on Ctrl-C, with the lock still held so that no
  // output is moved into place after its temporary went.
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}
#else
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void WaitForInterrupt() {
  sigset_t set = InterruptSignals();
  int signal_number = 0;
  if (sigwait(&set, &signal_number) != 0) return;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  RemovePending();
  // Ends the process as the signal itself would have, so that the caller sees how it ended.
  signal(signal_number, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}
#endif

}  // namespace

fs::path TemporaryName(const fs::path& target, unsigned long process, unsigned serial, const char* suffix) {
  fs::path name = target;
  name += "." + std::to_string(process) + "-" + std::to_string(serial) + suffix;
  return name;
}

bool IsTemporaryName(const fs::path& name, const fs::path& target, const char* suffix) {
  std::string leaf = ShowPath(name.filename()), stem = ShowPath(target.filename()) + ".";
  std::string tail = suffix;
  if (leaf.size() <= stem.size() + tail.size() || leaf.compare(0, stem.size(), stem) != 0 ||
      leaf.compare(leaf.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::string middle = leaf.substr(stem.size(), leaf.size() - stem.size() - tail.size());
  size_t dash = middle.find('-');
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

bool MoveIntoPlace(const fs::path& from, const fs::path& to, std::string* reason) {
  std::lock_guard<std::mutex> hold(g_pending_lock);
  return MoveLocked(from, to, reason);
}

TemporaryOutput::~TemporaryOutput() { Discard(); }

bool TemporaryOutput::Create(const fs::path& target, std::string* error) {
  target_ = target;
  for (unsigned serial = 0; serial < kNameTries; ++serial) {
    fs::path candidate = TemporaryName(target, ProcessId(), serial, ".part");
    bool taken = false;
    std::lock_guard<std::mutex> hold(g_pending_lock);
    file_ = CreateNew(candidate, &taken);
    if (file_) {
      path_ = candidate;
      Pending().push_back(path_);
      return true;
    }
    if (!taken) {
      std::string reason = LastSystemReason();
      fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
      std::error_code code;
      *error = !fs::is_directory(folder, code)
                   ? ShowPath(target) + ": cannot create the output in " + ShowPath(folder) + ": " + reason
                   : ShowPath(target) + ": cannot create the output beside it (" + ShowPath(candidate) + "): " + reason;
      return false;
    }
  }
  *error = ShowPath(target) + ": cannot create the output: every temporary name beside it is taken";
  return false;
}

bool TemporaryOutput::Commit(std::string* error) {
  bool closed = fclose(file_) == 0;
  file_ = nullptr;
  std::string reason = closed ? std::string() : LastSystemReason();
  std::lock_guard<std::mutex> hold(g_pending_lock);
  if (closed && MoveLocked(path_, target_, &reason)) {
    Pending().erase(std::remove(Pending().begin(), Pending().end(), path_), Pending().end());
    path_.clear();
    return true;
  }
  *error = ShowPath(target_) + ": cannot write the output: " + reason;
  std::error_code ignored;
  fs::remove(path_, ignored);
  Pending().erase(std::remove(Pending().begin(), Pending().end(), path_), Pending().end());
  path_.clear();
  return false;
}

void TemporaryOutput::Discard() {
  if (file_) fclose(file_);
  file_ = nullptr;
  if (path_.empty()) return;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  std::error_code ignored;
  fs::remove(path_, ignored);
  Pending().erase(std::remove(Pending().begin(), Pending().end(), path_), Pending().end());
  path_.clear();
}

bool MakeWorkFolder(const fs::path& target, const char* suffix, fs::path* folder, std::string* error) {
  for (unsigned serial = 0; serial < kNameTries; ++serial) {
    fs::path candidate = TemporaryName(target, ProcessId(), serial, suffix);
    std::error_code code;
    std::lock_guard<std::mutex> hold(g_pending_lock);
    if (fs::create_directory(candidate, code)) {
      *folder = candidate;
      Pending().push_back(candidate);
      return true;
    }
    if (code) {
      *error = ShowPath(candidate) + ": cannot create the working folder: " + ReasonOf(code);
      return false;
    }
  }
  *error = ShowPath(target) + ": every working folder name beside it is taken";
  return false;
}

void CatchInterrupts() {
  static bool caught = false;
  if (caught) return;
  caught = true;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForInterrupt).detach();
#endif
}

void RemoveWhenInterrupted(const fs::path& path) {
  std::lock_guard<std::mutex> hold(g_pending_lock);
  Pending().push_back(path);
}

void KeepWhenInterrupted(const fs::path& path) {
  std::lock_guard<std::mutex> hold(g_pending_lock);
  Pending().erase(std::remove(Pending().begin(), Pending().end(), path), Pending().end());
}
