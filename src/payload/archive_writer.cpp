// Writing payload archives: headers, zlib streams, end marker and trailer.
// libdeflate gives the smallest standard zlib streams; where it is missing (the Windows build of
// the makers' tool) zlib at level 9 writes them.
#include "payload/archive_writer.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "payload/archive.h"
#include "shell/cp932.h"

#if ZOLMIR_HAVE_LIBDEFLATE
#include <libdeflate.h>
// This flag selects the compressor at compile time and sets the level range.
constexpr bool kHaveLibdeflate = true;
#else
constexpr bool kHaveLibdeflate = false;
#endif

namespace {

// Files up to this size are compressed in one piece (libdeflate needs the whole input);
// bigger ones stream through zlib so that packing a large game needs little memory.
constexpr uint64_t kWholeFileLimit = 256u << 20;
// One chunk is the buffer size of the streamed path, and also the largest file compressed whole
// when libdeflate is absent.
constexpr size_t kStreamChunk = 1u << 20;
constexpr int kZlibMaxLevel = 9;
// libdeflate takes levels 1 to 12. zlib stops at 9, and ZlibLevel clamps higher levels down to it.
constexpr int kMaxLevel = kHaveLibdeflate ? 12 : kZlibMaxLevel;

// The message is formatted into `writer->error` and -1 is returned, so callers can write `return
// SetError(...)`.
__attribute__((format(printf, 2, 3))) int SetError(ArchiveWriter* writer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatTextV(writer->error, sizeof writer->error, format, args);
  va_end(args);
  return -1;
}


bool Put(ArchiveWriter* writer, const void* data, size_t size) {
  // A zero-size write counts as done without calling fwrite.
  return size == 0 || fwrite(data, 1, size, writer->out) == size;
}

// Checks the name and writes the header up to and including the stored size.
int WriteHeader(ArchiveWriter* writer, const char* name, int32_t file_size, int32_t stored_size,
                bool check_name) {
  // With name checks, strnlen stops at the limit, so a name with no NUL within 260 bytes gets
  // length 261 and is refused. Raw entries may use up to 0xFFFF, the width of the u16 field.
  size_t length = (check_name ? strnlen(name, kMaxNameLength) : strlen(name)) + 1;
  if (length > (check_name ? kMaxNameLength : 0xFFFF)) {
    return SetError(writer, "%s: name longer than %u bytes", name, static_cast<unsigned>(kPathLimit));
  }
  if (check_name && !IsSafeEntryName(name, length, file_size == kFolderFileSize)) {
    return SetError(writer, "%s: name would leave the destination folder", name);
  }
  unsigned char field[kFileSizeSize + kStoredSizeSize];
  // The stored length and the bytes written both include the NUL.
  PutU16(field, static_cast<uint16_t>(length));
  if (!Put(writer, field, kNameLengthSize) || !Put(writer, name, length)) {
    return SetError(writer, "%s: cannot write the archive", name);
  }
  // Negative sizes go out as their two's-complement bits: -1 (folder) is FF FF FF FF and -2
  // (delta) is FE FF FF FF.
  PutU32(field + kFileSizeOffset, static_cast<uint32_t>(file_size));
  PutU32(field + kStoredSizeOffset, static_cast<uint32_t>(stored_size));
  if (!Put(writer, field, sizeof field)) return SetError(writer, "%s: cannot write the archive", name);
  return 0;
}

int WriteTimeStamp(ArchiveWriter* writer, const char* name, uint64_t filetime) {
  unsigned char stamp[kTimeStampSize];
  // The low 32 bits come first, then the high 32 bits, as the header layout expects.
  PutU32(stamp, static_cast<uint32_t>(filetime));
  PutU32(stamp + 4, static_cast<uint32_t>(filetime >> 32));
  if (!Put(writer, stamp, sizeof stamp)) return SetError(writer, "%s: cannot write the archive", name);
  return 0;
}

// Sizes must fit the signed 32-bit fields of the entry header.
bool FitsEntry(uint64_t size) { return size <= kMaxEntrySize; }

int ZlibLevel(int level) { return level > kZlibMaxLevel ? kZlibMaxLevel : level; }

// One zlib stream of `size` bytes into a new buffer; its length in `stored`. Null on failure.
unsigned char* Compress(int level, const void* data, size_t size, size_t* stored) {
#if ZOLMIR_HAVE_LIBDEFLATE
  // A zero return from libdeflate_zlib_compress means the output did not fit, so the buffer is
  // freed and null is returned. malloc is given at least 1 byte.
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) return nullptr;
  size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  unsigned char* out = static_cast<unsigned char*>(malloc(bound ? bound : 1));
  *stored = out ? libdeflate_zlib_compress(compressor, data, size, out, bound) : 0;
  libdeflate_free_compressor(compressor);
  if (out && *stored == 0) {
    free(out);
    out = nullptr;
  }
  return out;
#else
  uLong bound = compressBound(static_cast<uLong>(size));
  unsigned char* out = static_cast<unsigned char*>(malloc(bound));
  if (!out) return nullptr;
  uLongf length = bound;
  if (compress2(out, &length, static_cast<const Bytef*>(data), static_cast<uLong>(size),
                ZlibLevel(level)) != Z_OK) {
    free(out);
    return nullptr;
  }
  *stored = length;
  return out;
#endif
}

}  // namespace

int BeginArchive(ArchiveWriter* writer, FILE* out, int level) {
  // The writer is zeroed before anything else, so `error` is empty and every field is defined even
  // when a check below fails.
  memset(writer, 0, sizeof *writer);
  writer->out = out;
  writer->level = level;
  if (level < 1 || level > kMaxLevel) {
    return SetError(writer, "compression level out of range (1 to %d)", kMaxLevel);
  }
  // The archive starts at the current position of `out`, and the u32 trailer must be able to hold
  // that offset.
  int64_t position = TellFile64(out);
  if (position < 0 || position > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    return SetError(writer, "the archive must start within the first 4 GiB");
  }
  writer->archive_offset = static_cast<uint32_t>(position);
  return 0;
}

int AddFolderEntry(ArchiveWriter* writer, const char* name) {
  size_t length = strnlen(name, kMaxNameLength);
  const char* last = FindLastCharMb(name, '\\');
  // The name must be non-empty and end in '\'. FindLastCharMb finds the last backslash without
  // taking a trail byte for one.
  if (length == 0 || !last || last[1] != '\0') {
    return SetError(writer, "%s: a folder name ends in a backslash", name);
  }
  // Folders get a stored size of 0 and no time stamp or data, which is the layout the reader
  // expects.
  return WriteHeader(writer, name, kFolderFileSize, 0, true);
}

bool CompressesWhole(uint64_t size) {
  // Up to 1 MiB a file is always compressed whole. With libdeflate the limit is 256 MiB. Anything
  // larger is streamed.
  return size <= kStreamChunk || (kHaveLibdeflate && size <= kWholeFileLimit);
}

int CompressWhole(int level, const void* data, size_t size, CompressedData* out) {
  // The output is cleared first, so FreeCompressed is safe even after a failure.
  out->bytes = nullptr;
  out->size = 0;
  if (level < 1 || level > kMaxLevel || !FitsEntry(size)) return -1;
  out->bytes = Compress(level, data, size, &out->size);
  return out->bytes ? 0 : -1;
}

void FreeCompressed(CompressedData* data) {
  free(data->bytes);
  data->bytes = nullptr;
  data->size = 0;
}

int AddCompressedFileEntry(ArchiveWriter* writer, const char* name, size_t file_size,
                           const CompressedData& data, uint64_t filetime) {
  // Both sizes are checked before anything is written, so an oversized entry adds no bytes to the
  // archive.
  if (!FitsEntry(file_size)) return SetError(writer, "%s: file of 2 GiB or more", name);
  if (!FitsEntry(data.size)) return SetError(writer, "%s: compressed data of 2 GiB or more", name);
  if (WriteHeader(writer, name, static_cast<int32_t>(file_size), static_cast<int32_t>(data.size), true) != 0 ||
      WriteTimeStamp(writer, name, filetime) != 0) {
    return -1;
  }
  return Put(writer, data.bytes, data.size) ? 0 : SetError(writer, "%s: cannot write the archive", name);
}

int AddFileEntry(ArchiveWriter* writer, const char* name, const void* data, size_t size,
                 uint64_t filetime) {
  if (!FitsEntry(size)) return SetError(writer, "%s: file of 2 GiB or more", name);
  CompressedData packed;
  if (CompressWhole(writer->level, data, size, &packed) != 0) {
    return SetError(writer, "%s: compression failed (out of memory)", name);
  }
  int result = AddCompressedFileEntry(writer, name, size, packed, filetime);
  FreeCompressed(&packed);
  return result;
}

int AddFileEntryFromStream(ArchiveWriter* writer, const char* name, FILE* in, uint64_t size,
                           uint64_t filetime) {
  if (!FitsEntry(size)) return SetError(writer, "%s: file of 2 GiB or more", name);
  if (CompressesWhole(size)) {
    unsigned char* data = static_cast<unsigned char*>(malloc(size ? size : 1));
    if (!data) return SetError(writer, "%s: out of memory", name);
    // Exactly `size` bytes must be read and EOF must follow, so a file that changed size since
    // `size` was taken is refused.
    int result = fread(data, 1, size, in) == size && fgetc(in) == EOF
                     ? AddFileEntry(writer, name, data, size, filetime)
                     : SetError(writer, "%s: cannot read the whole file", name);
    free(data);
    return result;
  }
  // Streamed: the stored size is written once the stream is complete.
  if (WriteHeader(writer, name, static_cast<int32_t>(size), 0, true) != 0) return -1;
  // The stored-size field is the last 4 bytes of the header just written.
  int64_t stored_field = TellFile64(writer->out) - static_cast<int64_t>(kStoredSizeSize);
  if (WriteTimeStamp(writer, name, filetime) != 0) return -1;
  unsigned char* input = static_cast<unsigned char*>(malloc(kStreamChunk));
  unsigned char* output = static_cast<unsigned char*>(malloc(kStreamChunk));
  z_stream z;
  memset(&z, 0, sizeof z);
  if (!input || !output || deflateInit(&z, ZlibLevel(writer->level)) != Z_OK) {
    SetError(writer, "%s: out of memory", name);
    free(input);
    free(output);
    return -1;
  }
  uint64_t left = size;
  uint64_t stored = 0;
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok) {
    // New input is read only when the last chunk is used up and the stream is not finishing. After
    // the final chunk, deflate is called with Z_FINISH until it reports Z_STREAM_END. For example,
    // 3 MiB + 5 bytes gives three 1 MiB reads, then a 5-byte read that switches to Z_FINISH.
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      size_t want = left < kStreamChunk ? static_cast<size_t>(left) : kStreamChunk;
      size_t got = fread(input, 1, want, in);
      if (got != want) {
        ok = false;
        SetError(writer, "%s: cannot read the whole file", name);
        break;
      }
      left -= got;
      z.next_in = input;
      z.avail_in = static_cast<uInt>(got);
      if (left == 0) flush = Z_FINISH;
    }
    z.next_out = output;
    z.avail_out = kStreamChunk;
    int r = deflate(&z, flush);
    // Whatever deflate produced is written out and counted in `stored` before its result is
    // examined.
    size_t produced = kStreamChunk - z.avail_out;
    stored += produced;
    if (!Put(writer, output, produced)) {
      ok = false;
      SetError(writer, "%s: cannot write the archive", name);
      break;
    }
    if (r == Z_STREAM_END) break;
    // Z_BUF_ERROR only means no progress was possible on this call, and the loop goes on. Any
    // other error ends the loop at its condition.
    if (r != Z_OK && r != Z_BUF_ERROR) {
      ok = false;
      SetError(writer, "%s: compression failed", name);
    }
  }
  deflateEnd(&z);
  free(input);
  free(output);
  if (!ok) return -1;
  // All `size` bytes have been read, so any further byte means the file grew.
  if (fgetc(in) != EOF) return SetError(writer, "%s: the file grew while it was packed", name);
  if (!FitsEntry(stored)) return SetError(writer, "%s: compressed data of 2 GiB or more", name);
  int64_t end = TellFile64(writer->out);
  unsigned char field[kStoredSizeSize];
  PutU32(field, static_cast<uint32_t>(stored));
  // The real stored size is written into the field noted earlier, and the position returns to the
  // end for the next entry.
  if (SeekFile64(writer->out, stored_field, SEEK_SET) != 0 || !Put(writer, field, sizeof field) ||
      SeekFile64(writer->out, end, SEEK_SET) != 0) {
    return SetError(writer, "%s: cannot write the archive", name);
  }
  return 0;
}

int AddDeltaEntry(ArchiveWriter* writer, const char* name, const void* data, size_t size, uint64_t filetime) {
  // Delta data is stored as given, without compression, and must hold at least one byte.
  if (size == 0 || !FitsEntry(size)) return SetError(writer, "%s: delta data empty or of 2 GiB or more", name);
  if (WriteHeader(writer, name, kDeltaFileSize, static_cast<int32_t>(size), true) != 0 ||
      WriteTimeStamp(writer, name, filetime) != 0) {
    return -1;
  }
  return Put(writer, data, size) ? 0 : SetError(writer, "%s: cannot write the archive", name);
}

int AddRawEntry(ArchiveWriter* writer, const char* name, int32_t file_size, int32_t stored_size,
                uint64_t filetime, const void* data, size_t data_size) {
  // Names are written without the name rules, and the sizes as given.
  if (WriteHeader(writer, name, file_size, stored_size, false) != 0) return -1;
  // A folder entry ends after its header, with no time stamp, as the reader expects.
  if (file_size == kFolderFileSize) return 0;
  if (WriteTimeStamp(writer, name, filetime) != 0) return -1;
  return Put(writer, data, data_size) ? 0 : SetError(writer, "%s: cannot write the archive", name);
}

int FinishArchive(ArchiveWriter* writer) {
  // This is the end marker's zero length and two zero padding bytes, the zeros FindSignedTrailer
  // looks for before the trailer.
  unsigned char end[kNameLengthSize + kEndMarkerPadding] = {0, 0, 0, 0};
  if (!Put(writer, end, sizeof end)) return SetError(writer, "cannot write the end marker");
  return WriteTrailerOnly(writer);
}

int WriteTrailerOnly(ArchiveWriter* writer) {
  unsigned char trailer[kTrailerSize];
  // The trailer holds the offset BeginArchive recorded.
  PutU32(trailer, writer->archive_offset);
  // fflush and ferror make write failures held in the stream's buffer show up here.
  if (!Put(writer, trailer, sizeof trailer) || fflush(writer->out) != 0 || ferror(writer->out)) {
    return SetError(writer, "cannot write the trailer");
  }
  return 0;
}

const char* GetCompressorName() { return kHaveLibdeflate ? "libdeflate" : "zlib"; }

int GetMaxCompressionLevel() { return kMaxLevel; }
