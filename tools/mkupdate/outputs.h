// Outputs that are whole or absent: each run writes a temporary of its own beside the target and
// moves it into place at the end; what a run leaves half made is removed on every way out, Ctrl-C
// and a closed console window included.
#pragma once
#include <cstdio>
#include <string>

#include "files.h"

// The name of the temporary that run `process` takes, try `serial`, for `target`: beside it, so
// that the move at the end stays on one volume.
fs::path TemporaryName(const fs::path& target, unsigned long process, unsigned serial, const char* suffix);
// True for a name that TemporaryName gives for `target` with `suffix`, for any run.
bool IsTemporaryName(const fs::path& name, const fs::path& target, const char* suffix);

// Puts `from` in the place of `to` in one step, over an older `to`; false with the system's reason.
bool MoveIntoPlace(const fs::path& from, const fs::path& to, std::string* reason);

class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput();

  // Creates a new file beside `target` under a name no other run has; false with `error`.
  bool Create(const fs::path& target, std::string* error);
  FILE* file() const { return file_; }
  const fs::path& path() const { return path_; }
  // Closes the file and moves it over the target; false with `error`, the temporary removed.
  bool Commit(std::string* error);

 private:
  void Discard();
  FILE* file_ = nullptr;
  fs::path path_;
  fs::path target_;
};

// A folder of its own beside `target` for a run's work (empty, new); false with `error`. It is
// removed when the run is interrupted; the caller removes it otherwise.
bool MakeWorkFolder(const fs::path& target, const char* suffix, fs::path* folder, std::string* error);

// From here on, an interrupted run (Ctrl-C, a closed console window, SIGTERM or SIGHUP) removes
// every path handed to RemoveWhenInterrupted and ends. Call before any thread is started.
void CatchInterrupts();
void RemoveWhenInterrupted(const fs::path& path);
void KeepWhenInterrupted(const fs::path& path);
