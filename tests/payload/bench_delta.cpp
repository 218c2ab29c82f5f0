// Delta benchmark: makes the delta data of two files as pack does and applies it back, printing
// the delta's size, the making and applying times and the peak memory. scripts/bench-delta.py
// runs it beside xdelta3. Usage: bench_delta OLD NEW [THREADS]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "payload/delta.h"
#include "payload/delta_maker.h"

namespace {

// An empty file keeps data null with size 0.
struct Mapped {
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  int fd = -1;
};

// An empty file returns before mmap, because mmap refuses a length of 0.
bool Map(const char* path, Mapped* m) {
  m->fd = open(path, O_RDONLY);
  struct stat st;
  if (m->fd < 0 || fstat(m->fd, &st) != 0) return false;
  m->size = static_cast<uint64_t>(st.st_size);
  if (m->size == 0) return true;
  void* p = mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, m->fd, 0);
  if (p == MAP_FAILED) return false;
  m->data = static_cast<const unsigned char*>(p);
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Apply {
  const Mapped* base;
  uint64_t written = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_delta OLD NEW [THREADS]\n");
    return 2;
  }
  // hardware_concurrency may report 0 when the count is unknown.
  int threads = argc > 3 ? atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
  Mapped old_file, new_file;
  if (!Map(argv[1], &old_file) || !Map(argv[2], &new_file)) {
    fprintf(stderr, "bench_delta: cannot map the files\n");
    return 1;
  }
  auto started = std::chrono::steady_clock::now();
  // Both files hashed at once, as pack hashes the versions it compares.
  DeltaBaseStream base;
  base.size = old_file.size;
  unsigned char new_hash[kSha256Size];
  std::thread new_hashing([&] { Sha256Digest(new_file.data, new_file.size, new_hash); });
  Sha256Digest(old_file.data, old_file.size, base.hash);
  new_hashing.join();
  double hashing = Seconds(started);
  DeltaStreamStats stats;
  // Level 9 and the thread count are passed through; a false result is reported as out of memory.
  if (!MakeDeltaStream(DeltaBytes{old_file.data, old_file.size}, DeltaBytes{new_file.data, new_file.size}, 9, threads,
                       &base.stream, &stats)) {
    fprintf(stderr, "bench_delta: out of memory\n");
    return 1;
  }
  std::vector<unsigned char> data;
  std::vector<DeltaBaseStream> bases;
  bases.push_back(std::move(base));
  BuildDeltaData(bases, new_file.size, new_hash, &data);
  // started was not reset, so the making time includes hashing.
  double making = Seconds(started);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak resident size so far, in kilobytes on Linux, so this covers
  // hashing and making only.
  long making_peak_kb = usage.ru_maxrss;

  // Applying: the base read through the hook, the output hashed and dropped.
  started = std::chrono::steady_clock::now();
  Apply apply{&old_file};
  DeltaHooks hooks{};
  hooks.context = &apply;
  hooks.alloc = [](void*, size_t size) { return malloc(size); };
  hooks.release = [](void*, void* block) { free(block); };
  hooks.read_base = [](void* c, uint64_t offset, void* buffer, size_t size) -> int {
    const Mapped* b = static_cast<Apply*>(c)->base;
    // offset is checked first, so b->size - offset can't wrap, and a read that would end past the
    // file fails with -1.
    if (offset > b->size || size > b->size - offset) return -1;
    memcpy(buffer, b->data + offset, size);
    return 0;
  };
  // The output bytes are only counted, then dropped.
  hooks.write_output = [](void* c, const void*, size_t size) -> size_t {
    static_cast<Apply*>(c)->written += size;
    return size;
  };
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, data.data(), data.size());
  DeltaHeader header;
  // The delta is applied only when its header reads as Done; the exit code is 0 only if applying
  // ends with Done too.
  DeltaStatus status = ReadDeltaHeader(&source, data.size(), &header);
  if (status == DeltaStatus::Done) status = ApplyDelta(&source, &header, 0, &hooks);
  double applying = Seconds(started);
  printf("delta %zu bytes, made in %.2f s (hashing %.2f s, %d threads, block %u, %llu literal bytes), "
         "peak %ld MB; applied in %.2f s: %s\n",
         data.size(), making, hashing, threads, stats.block_size, static_cast<unsigned long long>(stats.literal),
         making_peak_kb / 1024, applying, DescribeDeltaStatus(status));
  return status == DeltaStatus::Done ? 0 : 1;
}
