// Making delta data: the operations that rebuild a new file from an old one, found with a
// rolling hash over blocks of the old file, compressed on several threads. For the makers' tool
// and the tests; the updater only applies deltas (delta.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "payload/delta.h"

struct DeltaBytes {
  const unsigned char* data;  // the whole file (mapped or in memory); may be null when size is 0
  uint64_t size;
};

struct DeltaStreamStats {
  uint64_t copied;     // new file bytes taken from the old file
  uint64_t literal;    // new file bytes carried in the delta
  uint32_t block_size; // of the old file's index
};

// One base's operation stream: one zlib stream at `level` (1 to 9; above 9 counts as 9) that
// rebuilds `new_file` from `old_file`. `threads` share the work; the bytes are the same for any
// number of them. False when memory runs out.
bool MakeDeltaStream(DeltaBytes old_file, DeltaBytes new_file, int level, int threads,
                     std::vector<unsigned char>* stream, DeltaStreamStats* stats);

// One base as it goes into the delta data.
struct DeltaBaseStream {
  uint64_t size;
  unsigned char hash[kSha256Size];
  std::vector<unsigned char> stream;
};

// The delta data of an entry: the header and the streams in base order. False when a count or
// size is outside the format's limits.
bool BuildDeltaData(const std::vector<DeltaBaseStream>& bases, uint64_t new_size,
                    const unsigned char new_hash[kSha256Size], std::vector<unsigned char>* data);
