// Payload archive format: the one definition of entry headers, name rules and progress units.
//
//   updater image ... | entry | entry | ... | 00 00 (end marker) | 00 00 | u32 archive offset
//
//   entry header (little-endian):
//     +0          u16  name length n, NUL included (0 = end marker)
//     +2          n    name, cp932, '\' between components, NUL at +2+n-1
//     +2+n        i32  file size after inflation; -1 = folder entry; -2 = delta entry
//     +6+n        i32  stored size: bytes of zlib data after the time stamp (ignored for folders)
//   file entries go on with
//     +10+n       u32  FILETIME low part, then u32 high part (last-write time)
//     +18+n       stored size bytes: one zlib stream (RFC 1950) of exactly file size bytes
//   delta entries (delta.h) go on as file entries, their stored size bytes being delta data:
//   a file rebuilt from an earlier version. Any other negative file size is damage, so a
//   reader that knows no delta entries stops at one as at a damaged header.
//
// Names must stay inside the destination folder: no empty, "." ".." style or drive component,
// no leading separator, no colon; '/' counts as a separator as Windows treats it so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shell/cp932.h"
#include "shell/little_endian.h"

constexpr size_t kNameLengthSize = 2;
constexpr size_t kFileSizeSize = 4;
constexpr size_t kStoredSizeSize = 4;
constexpr size_t kTimeStampSize = 8;
constexpr size_t kTrailerSize = 4;
constexpr size_t kEndMarkerPadding = 2;      // zero bytes a writer puts after the end marker
constexpr size_t kHeaderOverhead = kNameLengthSize + kFileSizeSize + kStoredSizeSize;
constexpr size_t kMaxNameLength = kPathSize;  // name bytes including the NUL
constexpr int32_t kFolderFileSize = -1;
// The i32 size fields hold a file of at most this many bytes, 2 GiB less one.
constexpr uint64_t kMaxEntrySize = 0x7FFFFFFF;
constexpr int32_t kDeltaFileSize = -2;
constexpr uint32_t kProgressUnit = 0x20000;   // both progress bars count in 128 KiB
constexpr size_t kBlockSize = 0x20000;        // input and output buffers of one entry

// Offsets of the fields after the name, relative to the first byte after the name.
constexpr size_t kFileSizeOffset = 0;
constexpr size_t kStoredSizeOffset = kFileSizeOffset + kFileSizeSize;
constexpr size_t kTimeStampOffset = kStoredSizeOffset + kStoredSizeSize;
constexpr size_t kDataOffset = kTimeStampOffset + kTimeStampSize;

static_assert(kHeaderOverhead == 10, "an entry header is name length + 10 bytes");
static_assert(kDataOffset == 16, "zlib data starts 16 bytes after the name");
static_assert(kMaxNameLength == 260, "names and destination paths share the path limit");
static_assert(kMaxEntrySize == 2147483647u, "the file size field is a signed 32-bit integer");
static_assert(kBlockSize == kProgressUnit, "one output block is one progress unit");
static_assert(sizeof(uint16_t) == kNameLengthSize && sizeof(int32_t) == kFileSizeSize &&
                  sizeof(uint64_t) == kTimeStampSize && sizeof(uint32_t) == kTrailerSize,
              "field widths");

// Where entry bytes come from: a file on the updater, memory in tests and the fuzzer.
struct ArchiveSource {
  void* context;
  // Reads up to `size` bytes into `buffer`; returns the number delivered (short at the end).
  size_t (*read)(void* context, void* buffer, size_t size);
  // Moves forward `count` bytes; results are not examined by the walk.
  void (*skip)(void* context, uint64_t count);
};

// Reads exactly `size` bytes from `source`: false when fewer came.
bool ReadWhole(const ArchiveSource* source, void* buffer, size_t size);

// A source over bytes in memory; reads past the end are short.
struct MemorySource {
  const unsigned char* data;
  size_t size;
  size_t position;
};
ArchiveSource MakeMemorySource(MemorySource* memory, const void* data, size_t size);

// A source over a file standing at `position`, bounded by `end` (the trailer), so that damage
// never reads the trailer as entry data.
struct FileSource {
  FILE* file;
  uint64_t position;
  uint64_t end;
};
ArchiveSource MakeFileSource(FileSource* source, FILE* file, uint64_t position, uint64_t end);
// fseek and ftell with 64-bit positions on every build.
int SeekFile64(FILE* file, int64_t position, int whence);
int64_t TellFile64(FILE* file);

struct EntryHeader {
  uint16_t name_length;      // NUL included; 0 at the end marker
  char name[kMaxNameLength];
  int32_t file_size;         // kFolderFileSize for folder entries
  int32_t stored_size;
};

enum class HeaderResult {
  Entry,      // a valid header was read
  End,        // the end marker
  ShortRead,  // the data ended inside the header
  BadName,    // the name breaks a name rule
  BadSize,    // a file entry with a negative size or no stored data
};

// Reads one entry header and checks it: name length, name rules, sizes. A delta entry is
// BadSize here: callers that apply deltas read with ReadEntryHeaderWithDeltas.
HeaderResult ReadEntryHeader(const ArchiveSource* source, EntryHeader* header);
// The same, but a delta entry (file size kDeltaFileSize, stored size above 0) is an Entry.
HeaderResult ReadEntryHeaderWithDeltas(const ArchiveSource* source, EntryHeader* header);
inline bool IsDeltaEntry(const EntryHeader& header) { return header.file_size == kDeltaFileSize; }

// Checks an entry name of `length` bytes (NUL included) held in `name`: 1 when the name keeps
// inside the destination folder and within the limits, else 0. Folder names may end in '\'.
int IsSafeEntryName(const char* name, size_t length, int is_folder);

// Joins the destination folder and the name with one '\' into `path` (kPathSize bytes):
// 1, or 0 when the result would be longer than the path limit.
int JoinDestinationPath(char* path, const char* folder, const char* name);

// True when `pattern` occurs in `name`, ASCII letters compared without regard to case.
bool NameContains(const char* name, const char* pattern);

// True for the entries that start-up extracts into the work folder: top-level files whose
// names hold "insttscr.rct", "install.env" or ".txt", without regard to case.
bool IsConfigName(const char* name);

// Whole progress units in a byte count.
inline uint32_t ProgressUnits(uint64_t bytes) { return static_cast<uint32_t>(bytes / kProgressUnit); }

