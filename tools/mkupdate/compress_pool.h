// Compressing the files of a pack on several threads ahead of the writer, which takes each
// result in entry order: the output is the same bytes whatever the number of threads.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "payload/archive_writer.h"

class CompressPool {
 public:
  // One entry of the pack. Entries the pool does not compress (folders, files too large to
  // compress in one piece) are written by the caller itself and skipped here.
  struct Job {
    bool pooled;
    const fs::path* local;       // read from here, unless `bytes` is given
    const std::string* bytes;    // contents held in memory (the converted settings file)
    uint64_t size;
  };

  // Starts `threads` workers (at least one). At most `ahead_bytes` of file contents are in
  // flight at once, beyond the one entry the writer waits for.
  CompressPool(int level, std::vector<Job> jobs, int threads, uint64_t ahead_bytes);
  ~CompressPool();
  CompressPool(const CompressPool&) = delete;
  CompressPool& operator=(const CompressPool&) = delete;

  // Waits for entry `index` (a pooled one, taken in increasing order) and hands over its
  // stream, to be released with FreeCompressed; false with `error` when it could not be made.
  bool Take(size_t index, CompressedData* data, std::string* error);

 private:
  struct Slot {
    bool done = false;
    bool ok = false;
    CompressedData data{nullptr, 0};
    std::string error;
  };

  void Work();
  void Compress(size_t index, Slot* slot) const;

  const int level_;
  const std::vector<Job> jobs_;
  const uint64_t ahead_bytes_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;            // the next entry a worker may start
  uint64_t in_flight_ = 0;     // contents of started entries not yet taken
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
