// Worker threads that compress whole files ahead of the pack's writer.
#include "compress_pool.h"

#include <cstdio>
#include <cstdlib>

#include "shell/file_names.h"

CompressPool::CompressPool(int level, std::vector<Job> jobs, int threads, uint64_t ahead_bytes)
    : level_(level), jobs_(std::move(jobs)), ahead_bytes_(ahead_bytes), slots_(jobs_.size()) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) workers_.emplace_back(&CompressPool::Work, this);
}

CompressPool::~CompressPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // Slots that were never taken free their stream here. Take resets a taken slot's pointer to
  // null, so a handed-over stream is not freed a second time.
  for (Slot& slot : slots_) FreeCompressed(&slot.data);
}

bool CompressPool::Take(size_t index, CompressedData* data, std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  // `index` must be a pooled entry, since only workers mark a slot done and they start pooled
  // entries only.
  changed_.wait(lock, [&] { return slots_[index].done; });
  Slot& slot = slots_[index];
  *data = slot.data;
  slot.data = CompressedData{nullptr, 0};
  *error = slot.error;
  // Releasing the entry's size and notifying lets a worker that is held back by `ahead_bytes_`
  // start the next entry.
  in_flight_ -= jobs_[index].size;
  changed_.notify_all();
  return slot.ok;
}

void CompressPool::Work() {
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Entries start in order; one waits while too much is in flight, unless nothing is (so
      // the entry the writer needs next always starts).
      changed_.wait(lock, [&] {
        while (next_ < jobs_.size() && !jobs_[next_].pooled) ++next_;
        // With `ahead_bytes_` at 64 MiB, 50 MiB in flight and a 20 MiB next entry, the worker
        // waits. Once nothing is in flight, even a 200 MiB entry starts.
        return stopping_ || next_ == jobs_.size() || in_flight_ == 0 ||
               in_flight_ + jobs_[next_].size <= ahead_bytes_;
      });
      if (stopping_ || next_ == jobs_.size()) return;
      index = next_++;
      in_flight_ += jobs_[index].size;
    }
    Slot result;
    // Compression runs outside the lock, so workers compress in parallel; only the store into the
    // slot is locked.
    Compress(index, &result);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[index] = std::move(result);
      slots_[index].done = true;
    }
    changed_.notify_all();
  }
}

void CompressPool::Compress(size_t index, Slot* slot) const {
  const Job& job = jobs_[index];
  std::string read;
  const std::string* bytes = job.bytes;
  if (!bytes) {
    FILE* in = OpenFile(*job.local, "rb");
    if (!in) {
      slot->error = ShowPath(*job.local) + ": cannot open the file";
      return;
    }
    read.resize(static_cast<size_t>(job.size));
    // The extra fgetc must hit EOF, so a file longer than the recorded size also counts as not
    // read whole.
    bool whole = fread(&read[0], 1, read.size(), in) == read.size() && fgetc(in) == EOF;
    fclose(in);
    if (!whole) {
      slot->error = ShowPath(*job.local) + ": cannot read the whole file";
      return;
    }
    bytes = &read;
  }
  if (CompressWhole(level_, bytes->data(), bytes->size(), &slot->data) != 0) {
    // A job without `local` holds in-memory bytes, and it is named after the settings file.
    slot->error = (job.local ? ShowPath(*job.local) : std::string(kSettingsFileName)) +
                  ": compression failed (out of memory)";
    return;
  }
  slot->ok = true;
}
