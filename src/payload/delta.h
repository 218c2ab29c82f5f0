// Delta entries: a file rebuilt from an earlier version of itself (a base) and the bytes that
// changed. The one definition of their layout, shared by the updater and the makers' tool.
//
// A delta entry is an archive entry whose file size field holds kDeltaFileSize (-2, archive.h);
// a reader that knows only file and folder entries rejects it as impossible sizes, never
// misreads it. Its time stamp follows as in a file entry, then `stored size` bytes of delta data:
//
//   delta data (little-endian):
//     +0            u32  base count b, 1 to kMaxDeltaBases
//     +4            b base records of 44 bytes each:
//                     +0   u64  base size
//                     +8   32   SHA-256 of the base
//                     +40  u32  stored size of this base's operation stream (above 0)
//     +4+44b        u64  new file size (at most the archive's per-file limit)
//     +12+44b       32   SHA-256 of the new file
//     +44+44b       b operation streams, in base order: each one zlib stream (RFC 1950) of
//                   exactly its stored size; the stored sizes and this header add up to the
//                   entry's stored size
//
//   operations, inflated, one after another until the output holds new size bytes:
//     varint v (LEB128, at most 10 bytes, below 2^63), length n = v >> 1, at least 1
//     v & 1 == 0: literal, n bytes follow
//     v & 1 == 1: copy of n bytes of the base from offset = end of the previous copy + d,
//                 d a zigzag varint after v (the first copy counts from 0)
//   every copy lies inside the base; the output never passes new size, and the stream ends
//   exactly where it reaches it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/archive.h"
#include "payload/sha256.h"

// The bytes an updater that applies delta entries carries in its image. mkupdate writes delta
// entries only behind a stub that holds them; to a stub without them a delta entry is damage.
constexpr char kAppliesDeltasMarker[] = "Zolmir updater stub: applies delta entries, format 1";
constexpr size_t kAppliesDeltasMarkerSize = sizeof kAppliesDeltasMarker - 1;  // without the NUL

constexpr uint32_t kMaxDeltaBases = 16;
constexpr size_t kDeltaCountSize = 4;
constexpr size_t kDeltaBaseSizeSize = 8;
constexpr size_t kDeltaStreamSizeSize = 4;
constexpr size_t kDeltaBaseRecordSize = kDeltaBaseSizeSize + kSha256Size + kDeltaStreamSizeSize;
constexpr size_t kDeltaNewRecordSize = 8 + kSha256Size;
constexpr size_t kMaxVarintSize = 10;
// Largest file a delta builds or reads from: the archive's per-file limit.
constexpr uint64_t kMaxDeltaFileSize = kMaxEntrySize;
// Memory that applying one delta takes at most, whatever the file's size.
constexpr size_t kDeltaApplyMemoryLimit = 8u << 20;
constexpr size_t kDeltaInputBlock = 0x10000;    // compressed bytes read at once
constexpr size_t kDeltaOpsBlock = 0x20000;      // inflated operations at once
constexpr size_t kDeltaOutputBlock = 0x100000;  // output gathered before each write
constexpr size_t kZlibStateAllowance = 0x10000; // inflate's own window and tables

// Size of the delta data before the streams for `bases` bases.
constexpr size_t DeltaHeaderSize(uint32_t bases) {
  return kDeltaCountSize + bases * kDeltaBaseRecordSize + kDeltaNewRecordSize;
}

static_assert(kDeltaBaseRecordSize == 44, "a base record is 44 bytes");
static_assert(kDeltaNewRecordSize == 40, "the new file's record is 40 bytes");
static_assert(DeltaHeaderSize(1) == 88, "one base: 88 bytes before the stream");
static_assert(kFolderFileSize != kDeltaFileSize, "folder and delta markers differ");
static_assert(kDeltaInputBlock + kDeltaOpsBlock + kDeltaOutputBlock + kZlibStateAllowance <=
                  kDeltaApplyMemoryLimit,
              "applying stays within its memory limit");

struct DeltaBase {
  uint64_t size;
  unsigned char hash[kSha256Size];
  uint32_t stored_size;  // of its operation stream
};

struct DeltaHeader {
  uint32_t base_count;
  DeltaBase bases[kMaxDeltaBases];
  uint64_t new_size;
  unsigned char new_hash[kSha256Size];
};

enum class DeltaStatus {
  Done = 0,
  ShortData,     // the delta data ends early
  BadHeader,     // a base count, size or stream size no writer gives, or sizes not adding up
  BadOperation,  // an operation of length 0, a varint too long, or a copy outside its base
  SizeMismatch,  // the output passes the new size, or the stream ends before it
  DamagedStream, // the zlib stream is damaged or does not fill its stored size exactly
  WrongHash,     // the output does not hash to the new file's SHA-256
  BaseFailed,    // the base could not be read
  OutputFailed,  // the output could not be written
  NoMemory,
};

// One sentence in English for the makers' tool.
const char* DescribeDeltaStatus(DeltaStatus status);

// Reads the header of delta data of `stored_size` bytes (the source stands at its first byte)
// and checks that it adds up. Done, ShortData or BadHeader.
DeltaStatus ReadDeltaHeader(const ArchiveSource* source, uint64_t stored_size, DeltaHeader* header);

// The index of the base of `size` bytes with SHA-256 `hash`, or -1 when none is.
int FindDeltaBase(const DeltaHeader* header, uint64_t size, const unsigned char hash[kSha256Size]);

struct DeltaHooks {
  void* context;
  // Memory for the blocks above; null when none can be had.
  void* (*alloc)(void* context, size_t size);
  void (*release)(void* context, void* block);
  // The base: reads exactly `size` bytes at `offset` (a seek and a read; offsets are 64-bit
  // whatever the build), 0 or -1. Null when only checking.
  int (*read_base)(void* context, uint64_t offset, void* buffer, size_t size);
  // The output, in order: bytes written (fewer is a failure). Null when only checking.
  size_t (*write_output)(void* context, const void* data, size_t size);
  // Optional (null): bytes of the new file built so far and bytes of the delta data read so
  // far (counted from its first byte, the header included), after each write of at most
  // kDeltaOutputBlock bytes; lets the caller move its bars and pump its messages.
  void (*progress)(void* context, uint64_t built, uint64_t consumed);
};

// Builds the new file from base `base_index` (the source stands after the delta header; the
// operation streams follow): reads every stream in order, applies the chosen one and hashes
// its output as written, so the source ends after the entry. Without read_base and
// write_output it only checks the chosen stream's structure (copies, sizes, zlib), not the hash.
DeltaStatus ApplyDelta(const ArchiveSource* source, const DeltaHeader* header, uint32_t base_index,
                       const DeltaHooks* hooks);

// Checks the structure of every base's stream (the source stands after the delta header).
DeltaStatus CheckDeltaStreams(const ArchiveSource* source, const DeltaHeader* header, const DeltaHooks* hooks);
