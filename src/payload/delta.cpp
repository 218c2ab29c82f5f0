// Reading and applying delta data: the header, and each base's operation stream inflated and
// interpreted block by block, so memory stays the same whatever the file's size.
#include "payload/delta.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr const char kZlibVersion[] = "1.2.3";
// Varints at or above 2^63 are refused, so every length and distance fits with room for the
// additions RunOperations makes.
constexpr uint64_t kVarintLimit = uint64_t{1} << 63;

// Little-endian: the low word comes first. For example, bytes 01 00 00 00 02 00 00 00 give
// 0x0000000200000001.
uint64_t GetU64(const unsigned char* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }

// One operation stream, inflated on demand.
struct OpStream {
  const ArchiveSource* source;
  // Inflate state: live only while `open` is true, and CloseStream ends it at most once.
  z_stream z;
  bool open;
  bool ended;             // inflate reported the stream's end
  uint64_t remaining;     // stored bytes not yet read
  uint64_t* consumed;     // delta bytes read, for progress
  unsigned char* input;   // kDeltaInputBlock
  unsigned char* ops;     // kDeltaOpsBlock
  // GetByte takes bytes from `position`. Refill sets both fields back to 0 before it inflates, so
  // it is only called once every inflated byte has been read.
  size_t position, length;  // unread inflated bytes in `ops`
  // Stays Done until a step fails. A Refill that returns false while this is still Done means the
  // stream ended cleanly.
  DeltaStatus failure;
};

bool OpenStream(OpStream* s) {
  // Zeroing leaves zalloc, zfree and opaque null, so inflate allocates its own state rather than
  // going through the hooks. On failure `open` stays false, so CloseStream does nothing.
  memset(&s->z, 0, sizeof s->z);
  if (inflateInit_(&s->z, kZlibVersion, static_cast<int>(sizeof s->z)) != Z_OK) {
    s->failure = DeltaStatus::NoMemory;
    return false;
  }
  s->open = true;
  return true;
}

void CloseStream(OpStream* s) {
  if (s->open) inflateEnd(&s->z);
  s->open = false;
}

// Inflates more operation bytes into `ops`. False at the stream's end (failure stays Done) or
// on damage (failure set).
bool Refill(OpStream* s) {
  s->position = s->length = 0;
  while (!s->ended) {
    // New input is read only after inflate has taken all of the last chunk, and never past the
    // stored size. For example, 0x18000 stored bytes are read as 0x10000 and then 0x8000.
    if (s->z.avail_in == 0 && s->remaining > 0) {
      size_t chunk = s->remaining >= kDeltaInputBlock ? kDeltaInputBlock : static_cast<size_t>(s->remaining);
      size_t got = s->source->read(s->source->context, s->input, chunk);
      // The source ran out before the stream's stored size was read.
      if (got != chunk) {
        s->failure = DeltaStatus::ShortData;
        return false;
      }
      s->remaining -= chunk;
      *s->consumed += chunk;
      s->z.next_in = s->input;
      s->z.avail_in = static_cast<uInt>(chunk);
    }
    s->z.next_out = s->ops;
    s->z.avail_out = static_cast<uInt>(kDeltaOpsBlock);
    int result = inflate(&s->z, Z_NO_FLUSH);
    // Inflated bytes are counted from how much of the output window inflate left free.
    s->length = kDeltaOpsBlock - s->z.avail_out;
    if (result == Z_STREAM_END) {
      s->ended = true;
      // The stream must fill its stored size exactly.
      if (s->z.avail_in != 0 || s->remaining != 0) {
        s->failure = DeltaStatus::DamagedStream;
        return false;
      }
    } else if (result != Z_OK) {
      s->failure = DeltaStatus::DamagedStream;
      return false;
    }
    // A pass that gave no bytes loops to feed inflate more input.
    if (s->length > 0) return true;
  }
  // Reached only after the end was seen, with failure still Done: a clean end.
  return false;
}

bool GetByte(OpStream* s, unsigned char* byte) {
  if (s->position == s->length && !Refill(s)) return false;
  *byte = s->ops[s->position++];
  return true;
}

// A varint; false with failure set (an end of the stream inside it is a size mismatch).
bool GetVarint(OpStream* s, uint64_t* value) {
  // Groups of 7 bits, lowest first, while the top bit is set. For example, 0x85 0x01 gives 5 | 1
  // << 7 = 133.
  uint64_t result = 0;
  for (size_t i = 0; i < kMaxVarintSize; ++i) {
    unsigned char byte;
    if (!GetByte(s, &byte)) {
      if (s->failure == DeltaStatus::Done) s->failure = DeltaStatus::SizeMismatch;
      return false;
    }
    uint64_t bits = byte & 0x7F;
    if (i == 9 && bits > 0) {  // the tenth byte may only give bit 63, which is refused below
      s->failure = DeltaStatus::BadOperation;
      return false;
    }
    result |= bits << (7 * i);
    if (!(byte & 0x80)) {
      if (result >= kVarintLimit) {
        s->failure = DeltaStatus::BadOperation;
        return false;
      }
      *value = result;
      return true;
    }
  }
  // Ten bytes that all have the continuation bit set are too long.
  s->failure = DeltaStatus::BadOperation;
  return false;
}

// Output gathered in one block, hashed and written as it fills.
struct Output {
  const DeltaHooks* hooks;
  unsigned char* block;  // kDeltaOutputBlock, or null when only checking
  // Bytes gathered in `block` and not yet written.
  size_t used;
  // Output bytes counted so far; this also counts while only checking, where nothing is gathered.
  uint64_t built;
  Sha256 hash;
};

bool Flush(Output* out, uint64_t consumed) {
  if (!out->block || out->used == 0) return true;
  // The hash takes exactly the bytes handed to write_output, in order, so the final digest covers
  // the whole output.
  Sha256Update(&out->hash, out->block, out->used);
  if (out->hooks->write_output(out->hooks->context, out->block, out->used) != out->used) return false;
  out->used = 0;
  // Progress comes only after a write, so at most once per kDeltaOutputBlock bytes.
  if (out->hooks->progress) out->hooks->progress(out->hooks->context, out->built, consumed);
  return true;
}

// Interprets one operation stream. With `out->block` null, only the structure is checked.
DeltaStatus RunOperations(OpStream* s, const DeltaHeader* header, uint64_t base_size, Output* out) {
  const bool applying = out->block != nullptr;
  // End within the base of the previous copy; the first copy's distance counts from 0. The code
  // keeps it between 0 and base_size.
  uint64_t previous_end = 0;
  out->built = 0;
  while (out->built < header->new_size) {
    uint64_t op;
    if (!GetVarint(s, &op)) return s->failure;
    // The low bit chooses a copy (1) or a literal (0). For example, op 9 is a copy of 4 bytes, and
    // op 8 is a literal of 4 bytes.
    const uint64_t length = op >> 1;
    if (length == 0) return DeltaStatus::BadOperation;
    // The loop condition keeps built below new_size, so this subtraction cannot wrap.
    if (length > header->new_size - out->built) return DeltaStatus::SizeMismatch;
    if (op & 1) {
      uint64_t zigzag;
      if (!GetVarint(s, &zigzag)) return s->failure;
      const uint64_t distance = zigzag >> 1;
      uint64_t offset;
      // Zigzag with previous_end 100: 5 is distance 2 backward, giving offset 97; 4 is distance 2
      // forward, giving offset 102.
      if (zigzag & 1) {
        if (distance + 1 > previous_end) return DeltaStatus::BadOperation;
        offset = previous_end - distance - 1;
      } else {
        // previous_end never passes base_size, so this subtraction cannot wrap.
        if (distance > base_size - previous_end) return DeltaStatus::BadOperation;
        offset = previous_end + distance;
      }
      if (length > base_size - offset) return DeltaStatus::BadOperation;
      previous_end = offset + length;
      if (applying) {
        uint64_t left = length;
        while (left > 0) {
          // A long copy is split so that each piece fills the output block at most, and each full
          // block is written before the next piece is read.
          size_t room = kDeltaOutputBlock - out->used;
          size_t take = left < room ? static_cast<size_t>(left) : room;
          if (out->hooks->read_base(out->hooks->context, offset, out->block + out->used, take) != 0) {
            return DeltaStatus::BaseFailed;
          }
          out->used += take;
          offset += take;
          left -= take;
          out->built += take;
          if (out->used == kDeltaOutputBlock && !Flush(out, *s->consumed)) return DeltaStatus::OutputFailed;
        }
      } else {
        out->built += length;
      }
    } else {
      uint64_t left = length;
      while (left > 0) {
        // A literal's bytes come from the same inflated buffer as the operations. A stream that
        // ends inside a literal is a size mismatch.
        if (s->position == s->length && !Refill(s)) {
          return s->failure == DeltaStatus::Done ? DeltaStatus::SizeMismatch : s->failure;
        }
        size_t have = s->length - s->position;
        // While applying, a piece is limited by both the unread bytes and the room in the block;
        // while checking, only by the unread bytes.
        size_t take = left < have ? static_cast<size_t>(left) : have;
        if (applying) {
          size_t room = kDeltaOutputBlock - out->used;
          if (take > room) take = room;
          memcpy(out->block + out->used, s->ops + s->position, take);
          out->used += take;
        }
        s->position += take;
        left -= take;
        out->built += take;
        if (applying && out->used == kDeltaOutputBlock && !Flush(out, *s->consumed)) {
          return DeltaStatus::OutputFailed;
        }
      }
    }
  }
  // The output is complete: the stream must end here, filling its stored size.
  if (s->position != s->length) return DeltaStatus::SizeMismatch;
  // Any byte still inflatable after the output is complete is too much.
  if (Refill(s)) return DeltaStatus::SizeMismatch;
  // Refill failed on damage or on a short read, not at the end.
  if (s->failure != DeltaStatus::Done) return s->failure;
  if (!s->ended) return DeltaStatus::DamagedStream;
  return DeltaStatus::Done;
}

void SkipStream(const ArchiveSource* source, uint32_t stored_size, uint64_t* consumed) {
  // Skipped bytes count as read, so progress measures the whole delta data.
  source->skip(source->context, stored_size);
  *consumed += stored_size;
}

// Holds the working blocks and releases whichever were allocated, including after a partial Take.
// The output block is taken only when applying.
struct Blocks {
  const DeltaHooks* hooks;
  unsigned char* input = nullptr;
  unsigned char* ops = nullptr;
  unsigned char* output = nullptr;
  bool Take(bool with_output) {
    input = static_cast<unsigned char*>(hooks->alloc(hooks->context, kDeltaInputBlock));
    ops = static_cast<unsigned char*>(hooks->alloc(hooks->context, kDeltaOpsBlock));
    if (with_output) output = static_cast<unsigned char*>(hooks->alloc(hooks->context, kDeltaOutputBlock));
    return input && ops && (output || !with_output);
  }
  ~Blocks() {
    if (input) hooks->release(hooks->context, input);
    if (ops) hooks->release(hooks->context, ops);
    if (output) hooks->release(hooks->context, output);
  }
};

// Runs stream `index` (the source at its first byte) into `out`.
DeltaStatus RunStream(const ArchiveSource* source, const DeltaHeader* header, uint32_t index, Blocks* blocks,
                      Output* out, uint64_t* consumed) {
  // Zero-initialised, so `open` and `ended` start false and the position is empty.
  OpStream s{};
  s.source = source;
  s.remaining = header->bases[index].stored_size;
  s.consumed = consumed;
  s.input = blocks->input;
  s.ops = blocks->ops;
  s.failure = DeltaStatus::Done;
  if (!OpenStream(&s)) return s.failure;
  DeltaStatus status = RunOperations(&s, header, header->bases[index].size, out);
  CloseStream(&s);
  // Whatever happened, the source moves on to the stream's end.
  if (s.remaining > 0) SkipStream(source, static_cast<uint32_t>(s.remaining), consumed);
  return status;
}

}  // namespace

const char* DescribeDeltaStatus(DeltaStatus status) {
  switch (status) {
    case DeltaStatus::Done: return "no damage";
    case DeltaStatus::ShortData: return "the delta data ends early";
    case DeltaStatus::BadHeader: return "the delta's header has impossible counts or sizes";
    case DeltaStatus::BadOperation: return "an operation is empty, too long or copies from outside its base";
    case DeltaStatus::SizeMismatch: return "the operations do not add up to the new file's size";
    case DeltaStatus::DamagedStream: return "the compressed operations are damaged";
    case DeltaStatus::WrongHash: return "the rebuilt file does not have the new file's SHA-256";
    case DeltaStatus::BaseFailed: return "the earlier version could not be read";
    case DeltaStatus::OutputFailed: return "the output file could not be written";
    case DeltaStatus::NoMemory: return "out of memory";
  }
  // For a value outside the enum.
  return "unknown";
}

DeltaStatus ReadDeltaHeader(const ArchiveSource* source, uint64_t stored_size, DeltaHeader* header) {
  memset(header, 0, sizeof *header);
  // Sized for the largest record, 44 bytes; the count field and the new file's record fit in it as
  // well.
  unsigned char field[kDeltaBaseRecordSize];
  if (!ReadWhole(source, field, kDeltaCountSize)) return DeltaStatus::ShortData;
  uint32_t count = GetU32(field);
  // The count is checked before any record is read, so `bases` is never overrun.
  if (count == 0 || count > kMaxDeltaBases) return DeltaStatus::BadHeader;
  header->base_count = count;
  // The header size plus every stream's stored size must equal the entry's stored size. For
  // example, one base with a 100-byte stream needs 88 + 100 = 188.
  uint64_t total = DeltaHeaderSize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadWhole(source, field, kDeltaBaseRecordSize)) return DeltaStatus::ShortData;
    DeltaBase* base = &header->bases[i];
    base->size = GetU64(field);
    memcpy(base->hash, field + kDeltaBaseSizeSize, kSha256Size);
    base->stored_size = GetU32(field + kDeltaBaseSizeSize + kSha256Size);
    if (base->size > kMaxDeltaFileSize || base->stored_size == 0) return DeltaStatus::BadHeader;
    total += base->stored_size;
  }
  if (!ReadWhole(source, field, kDeltaNewRecordSize)) return DeltaStatus::ShortData;
  header->new_size = GetU64(field);
  memcpy(header->new_hash, field + 8, kSha256Size);
  if (header->new_size > kMaxDeltaFileSize || total != stored_size) return DeltaStatus::BadHeader;
  return DeltaStatus::Done;
}

int FindDeltaBase(const DeltaHeader* header, uint64_t size, const unsigned char hash[kSha256Size]) {
  // The first base that matches both size and hash wins.
  for (uint32_t i = 0; i < header->base_count && i < kMaxDeltaBases; ++i) {
    if (header->bases[i].size == size && memcmp(header->bases[i].hash, hash, kSha256Size) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

DeltaStatus ApplyDelta(const ArchiveSource* source, const DeltaHeader* header, uint32_t base_index,
                       const DeltaHooks* hooks) {
  const uint32_t count = header->base_count;
  // A count beyond the array is refused, which bounds the skip loops below.
  if (base_index >= count || count > kMaxDeltaBases) return DeltaStatus::BadHeader;
  // Applying needs both hooks; with either one missing, the chosen stream is only checked.
  const bool applying = hooks->read_base && hooks->write_output;
  uint64_t consumed = DeltaHeaderSize(count);
  // The earlier streams are skipped, and their bytes are counted in `consumed`.
  for (uint32_t i = 0; i < base_index; ++i) SkipStream(source, header->bases[i].stored_size, &consumed);
  Blocks blocks{hooks};
  DeltaStatus status = DeltaStatus::NoMemory;
  if (blocks.Take(applying)) {
    Output out{hooks, blocks.output, 0, 0, {}};
    Sha256Init(&out.hash);
    status = RunStream(source, header, base_index, &blocks, &out, &consumed);
    // The last partial block is written first, so the hash is compared only once every output byte
    // has been written. On WrongHash, the output already holds the whole rebuilt file.
    if (status == DeltaStatus::Done && applying) {
      if (!Flush(&out, consumed)) {
        status = DeltaStatus::OutputFailed;
      } else {
        unsigned char digest[kSha256Size];
        Sha256Final(&out.hash, digest);
        if (memcmp(digest, header->new_hash, kSha256Size) != 0) status = DeltaStatus::WrongHash;
      }
    }
  } else {
    // Without memory, the chosen stream is skipped unread so the source still ends after the
    // entry.
    SkipStream(source, header->bases[base_index].stored_size, &consumed);
  }
  // The later streams are skipped, so the source ends after the entry whatever the status.
  for (uint32_t i = base_index + 1; i < count; ++i) SkipStream(source, header->bases[i].stored_size, &consumed);
  return status;
}

DeltaStatus CheckDeltaStreams(const ArchiveSource* source, const DeltaHeader* header, const DeltaHooks* hooks) {
  // The copy keeps the hooks' memory and progress but drops reading and writing, so RunOperations
  // only checks the structure.
  DeltaHooks checking = *hooks;
  checking.read_base = nullptr;
  checking.write_output = nullptr;
  Blocks blocks{hooks};
  if (!blocks.Take(false)) return DeltaStatus::NoMemory;
  uint64_t consumed = DeltaHeaderSize(header->base_count);
  // The first stream's result is kept, but every stream is still run, so the source ends after the
  // entry.
  DeltaStatus first = DeltaStatus::Done;
  for (uint32_t i = 0; i < header->base_count && i < kMaxDeltaBases; ++i) {
    Output out{&checking, nullptr, 0, 0, {}};
    DeltaStatus status = RunStream(source, header, i, &blocks, &out, &consumed);
    if (first == DeltaStatus::Done) first = status;
  }
  return first;
}
