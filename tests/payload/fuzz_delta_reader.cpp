// Fuzz target: the delta header reader, the structure check of every stream and the applier
// over arbitrary delta data, with a made-up base of the size the header names.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "payload/delta.h"

namespace {

// Bases over 1 MiB (1048576 bytes) are skipped, which keeps each applied base to a bounded size.
constexpr uint64_t kLargestBase = 1u << 20;

struct Sink {
  // The size of the base being applied, so that ReadBase can check each read; written adds up all
  // output.
  uint64_t base_size;
  uint64_t written;
};

void* Alloc(void*, size_t size) { return malloc(size); }
void Release(void*, void* block) { free(block); }
// Aborts on any read outside the base. Otherwise it fills each byte from its offset as (offset +
// i) * 31 cut to a byte, so a given offset always reads the same. The check subtracts rather than
// adds, so offset + size cannot overflow.
int ReadBase(void* context, uint64_t offset, void* buffer, size_t size) {
  Sink* sink = static_cast<Sink*>(context);
  if (offset > sink->base_size || size > sink->base_size - offset) abort();  // the applier checked the copy
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((offset + i) * 31);
  return 0;
}
size_t Write(void* context, const void*, size_t size) {
  static_cast<Sink*>(context)->written += size;
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sink sink{0, 0};
  DeltaHooks hooks{&sink, Alloc, Release, ReadBase, Write, nullptr};
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, data, size);
  DeltaHeader header;
  // Data with no readable header is not fuzzed further.
  if (ReadDeltaHeader(&source, size, &header) != DeltaStatus::Done) return 0;
  // Its result is ignored; only that it reads no byte beyond data is checked.
  CheckDeltaStreams(&source, &header, &hooks);
  if (memory.position > size) abort();
  for (uint32_t base = 0; base < header.base_count; ++base) {
    if (header.bases[base].size > kLargestBase) continue;
    // The earlier reads moved memory's position, so each base starts again from a fresh source and
    // rereads the header. A header that read once must read the same way again.
    source = MakeMemorySource(&memory, data, size);
    if (ReadDeltaHeader(&source, size, &header) != DeltaStatus::Done) abort();
    sink = Sink{header.bases[base].size, 0};
    DeltaStatus status = ApplyDelta(&source, &header, base, &hooks);
    // Output never exceeds new_size, and a Done result means exactly new_size bytes.
    if (sink.written > header.new_size) abort();
    if (status == DeltaStatus::Done && sink.written != header.new_size) abort();
    if (memory.position > size) abort();
  }
  return 0;
}
