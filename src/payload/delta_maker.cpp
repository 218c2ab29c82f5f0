// The delta maker: an index of the old file's blocks (one slot per block, so memory grows with
// the old size divided by the block size), a scan of the new file in fixed segments on every
// thread, and one zlib stream deflated in pieces on every thread and joined.
#include "payload/delta_maker.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr uint32_t kMinBlock = 32;
constexpr uint64_t kMaxIndexedBlocks = uint64_t{1} << 22;
// The new file is scanned and compressed in pieces of this size: fixed, so that the output
// does not depend on the number of threads.
constexpr uint64_t kSegmentSize = 4u << 20;
constexpr uint64_t kRollMultiplier = 0x100000001B3ULL;
constexpr uint64_t kMixMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr int kMaxZlibLevel = 9;
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 9;
constexpr size_t kDeflateChunk = 1u << 16;
constexpr unsigned char kZlibHeader[2] = {0x78, 0xDA};

uint32_t ChooseBlockSize(uint64_t old_size) {
  uint32_t block = kMinBlock;
  while (old_size / block > kMaxIndexedBlocks) block *= 2;
  return block;
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 29;
  h *= kMixMultiplier;
  return h ^ (h >> 32);
}

uint64_t HashBlock(const unsigned char* p, uint32_t size) {
  uint64_t h = 0;
  for (uint32_t i = 0; i < size; ++i) h = h * kRollMultiplier + p[i];
  return h;
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads.
template <typename Work>
void ParallelFor(size_t count, int threads, Work work) {
  size_t workers = std::min<size_t>(count, threads < 1 ? 1 : static_cast<size_t>(threads));
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < workers; ++t) pool.emplace_back(run);
  run();
  for (std::thread& thread : pool) thread.join();
}

// The old file's blocks by hash: open addressing, one 8-byte slot per half block slot, and a
// bit filter that answers most misses from a few megabytes.
struct BlockIndex {
  const unsigned char* old_data;
  uint64_t old_size;
  uint32_t block;
  uint64_t power;  // kRollMultiplier^(block-1), to roll the first byte out
  struct Slot {
    uint32_t check;
    uint32_t block_plus_one;  // 0: empty
  };
  std::vector<Slot> slots;
  uint64_t slot_mask;
  int slot_shift;
  std::vector<uint64_t> filter;
  uint64_t filter_mask;

  bool Build(DeltaBytes old_file, int threads) {
    old_data = old_file.data;
    old_size = old_file.size;
    block = ChooseBlockSize(old_size);
    power = 1;
    for (uint32_t i = 1; i < block; ++i) power *= kRollMultiplier;
    const uint64_t blocks = old_size / block;
    uint64_t slot_count = 1024;
    while (slot_count < blocks * 2) slot_count *= 2;
    uint64_t filter_bits = slot_count * 4;
    try {
      slots.assign(slot_count, Slot{0, 0});
      filter.assign(filter_bits / 64, 0);
      std::vector<uint64_t> hashes(blocks);
      ParallelFor(static_cast<size_t>((blocks + 65535) / 65536), threads, [&](size_t part) {
        uint64_t end = std::min<uint64_t>(blocks, (part + 1) * 65536);
        for (uint64_t b = part * 65536; b < end; ++b) hashes[b] = Mix(HashBlock(old_data + b * block, block));
      });
      slot_mask = slot_count - 1;
      slot_shift = 64 - __builtin_ctzll(slot_count);
      filter_mask = filter_bits - 1;
      for (uint64_t b = 0; b < blocks; ++b) Insert(hashes[b], static_cast<uint32_t>(b));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  void Insert(uint64_t mixed, uint32_t b) {
    filter[(mixed & filter_mask) >> 6] |= uint64_t{1} << (mixed & 63);
    uint32_t check = static_cast<uint32_t>(mixed >> 16);
    for (uint64_t i = mixed >> slot_shift;; i = (i + 1) & slot_mask) {
      Slot& slot = slots[i];
      if (slot.block_plus_one == 0) {
        slot = Slot{check, b + 1};
        return;
      }
      // The same block again (a run of zeros, a repeated entry): the first one serves.
      if (slot.check == check &&
          memcmp(old_data + static_cast<uint64_t>(slot.block_plus_one - 1) * block, old_data + uint64_t{b} * block,
                 block) == 0) {
        return;
      }
    }
  }

  // The old offset of a block equal to the `block` bytes at `p`, or -1.
  int64_t Find(uint64_t rolled, const unsigned char* p) const {
    uint64_t mixed = Mix(rolled);
    if (!(filter[(mixed & filter_mask) >> 6] & (uint64_t{1} << (mixed & 63)))) return -1;
    uint32_t check = static_cast<uint32_t>(mixed >> 16);
    for (uint64_t i = mixed >> slot_shift;; i = (i + 1) & slot_mask) {
      const Slot& slot = slots[i];
      if (slot.block_plus_one == 0) return -1;
      if (slot.check != check) continue;
      uint64_t offset = static_cast<uint64_t>(slot.block_plus_one - 1) * block;
      if (memcmp(old_data + offset, p, block) == 0) return static_cast<int64_t>(offset);
    }
  }
};

struct Copy {
  uint64_t at;      // new file offset
  uint64_t from;    // old file offset
  uint64_t length;
};

// Length of the common run of a and b, up to `limit` bytes.
uint64_t MatchForward(const unsigned char* a, const unsigned char* b, uint64_t limit) {
  uint64_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<uint64_t>(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The copies of one segment [begin, end) of the new file, in order.
void ScanSegment(const BlockIndex& index, DeltaBytes new_file, uint64_t begin, uint64_t end, std::vector<Copy>* copies) {
  const unsigned char* data = new_file.data;
  const uint32_t block = index.block;
  const unsigned char* old_data = index.old_data;
  uint64_t literal_start = begin;
  uint64_t pos = begin;
  if (index.old_size < block) return;
  while (pos + block <= end) {
    uint64_t h = HashBlock(data + pos, block);
    int64_t found = -1;
    for (;;) {
      found = index.Find(h, data + pos);
      if (found >= 0 || pos + block >= end) break;
      h = (h - data[pos] * index.power) * kRollMultiplier + data[pos + block];
      ++pos;
    }
    if (found < 0) break;
    uint64_t from = static_cast<uint64_t>(found);
    uint64_t back = 0;
    while (pos - back > literal_start && from - back > 0 && data[pos - back - 1] == old_data[from - back - 1]) ++back;
    uint64_t forward = block + MatchForward(data + pos + block, old_data + from + block,
                                            std::min(end - pos, index.old_size - from) - block);
    copies->push_back(Copy{pos - back, from - back, back + forward});
    pos += forward;
    literal_start = pos;
  }
}

void PutVarint(std::vector<unsigned char>* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<unsigned char>(value));
}

void PutLiteral(std::vector<unsigned char>* out, const unsigned char* data, uint64_t length) {
  if (length == 0) return;
  PutVarint(out, length << 1);
  out->insert(out->end(), data, data + length);
}

void PutCopy(std::vector<unsigned char>* out, const Copy& copy, uint64_t* previous_end) {
  PutVarint(out, (copy.length << 1) | 1);
  uint64_t zigzag = copy.from >= *previous_end ? (copy.from - *previous_end) << 1
                                               : ((*previous_end - copy.from - 1) << 1) | 1;
  PutVarint(out, zigzag);
  *previous_end = copy.from + copy.length;
}

struct Piece {
  std::vector<unsigned char> deflated;
  uLong adler = 1;
  uint64_t serialized = 0;
  bool ok = false;
};

// Deflates `bytes` as a piece of one raw stream: ends on a byte boundary (a sync flush), or
// finishes the stream when `last`.
bool DeflatePiece(const std::vector<unsigned char>& bytes, int level, bool last, std::vector<unsigned char>* out) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  unsigned char chunk[kDeflateChunk];
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  bool ok = true;
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    int result = deflate(&z, flush);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) {
      ok = false;
      break;
    }
    if (!last && z.avail_in == 0 && z.avail_out > 0) break;
  }
  deflateEnd(&z);
  return ok;
}

}  // namespace

bool MakeDeltaStream(DeltaBytes old_file, DeltaBytes new_file, int level, int threads,
                     std::vector<unsigned char>* stream, DeltaStreamStats* stats) {
  stream->clear();
  *stats = DeltaStreamStats{0, 0, 0};
  if (level < 1) level = 1;
  if (level > kMaxZlibLevel) level = kMaxZlibLevel;
  BlockIndex index;
  if (!index.Build(old_file, threads)) return false;
  stats->block_size = index.block;

  const uint64_t segments = new_file.size == 0 ? 1 : (new_file.size + kSegmentSize - 1) / kSegmentSize;
  std::vector<std::vector<Copy>> found(segments);
  try {
    ParallelFor(static_cast<size_t>(segments), threads, [&](size_t s) {
      uint64_t begin = s * kSegmentSize;
      uint64_t end = std::min<uint64_t>(new_file.size, begin + kSegmentSize);
      ScanSegment(index, new_file, begin, end, &found[s]);
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  index = BlockIndex();

  // One list, copies that continue each other across a segment's edge joined.
  std::vector<Copy> copies;
  for (std::vector<Copy>& part : found) {
    for (const Copy& c : part) {
      if (!copies.empty() && copies.back().at + copies.back().length == c.at &&
          copies.back().from + copies.back().length == c.from) {
        copies.back().length += c.length;
      } else {
        copies.push_back(c);
      }
    }
    std::vector<Copy>().swap(part);
  }
  for (const Copy& c : copies) stats->copied += c.length;
  stats->literal = new_file.size - stats->copied;

  // Piece p holds the operations that start in segment p; a literal is cut at the segment's
  // edge. Each piece needs the first copy it holds and the end of the copy before it.
  std::vector<size_t> first_copy(segments + 1, copies.size());
  std::vector<uint64_t> start_of(segments, 0), previous_end(segments, 0);
  {
    size_t c = 0;
    uint64_t covered = 0, last_end = 0;  // new offset reached by copies before, old end of the last copy
    for (uint64_t p = 0; p < segments; ++p) {
      uint64_t begin = p * kSegmentSize;
      while (c < copies.size() && copies[c].at < begin) {
        covered = copies[c].at + copies[c].length;
        last_end = copies[c].from + copies[c].length;
        ++c;
      }
      first_copy[p] = c;
      start_of[p] = std::max(begin, covered);
      previous_end[p] = last_end;
    }
  }
  std::vector<Piece> pieces(segments);
  try {
    ParallelFor(static_cast<size_t>(segments), threads, [&](size_t p) {
      uint64_t end = std::min<uint64_t>(new_file.size, (p + 1) * kSegmentSize);
      std::vector<unsigned char> bytes;
      uint64_t at = start_of[p];
      uint64_t copy_end = previous_end[p];
      for (size_t c = first_copy[p]; c < first_copy[p + 1]; ++c) {
        PutLiteral(&bytes, new_file.data + at, copies[c].at - at);
        PutCopy(&bytes, copies[c], &copy_end);
        at = copies[c].at + copies[c].length;
      }
      if (at < end) PutLiteral(&bytes, new_file.data + at, end - at);
      Piece& piece = pieces[p];
      piece.serialized = bytes.size();
      piece.adler = adler32(0L, Z_NULL, 0);
      if (!bytes.empty()) piece.adler = adler32(piece.adler, bytes.data(), static_cast<uInt>(bytes.size()));
      bool last = p + 1 == segments;
      piece.ok = bytes.empty() && !last ? true : DeflatePiece(bytes, level, last, &piece.deflated);
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  stream->assign(kZlibHeader, kZlibHeader + sizeof kZlibHeader);
  uLong adler = adler32(0L, Z_NULL, 0);
  for (Piece& piece : pieces) {
    if (!piece.ok) return false;
    stream->insert(stream->end(), piece.deflated.begin(), piece.deflated.end());
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.serialized));
  }
  unsigned char trailer[4] = {static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
                              static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  stream->insert(stream->end(), trailer, trailer + 4);
  return true;
}

bool BuildDeltaData(const std::vector<DeltaBaseStream>& bases, uint64_t new_size,
                    const unsigned char new_hash[kSha256Size], std::vector<unsigned char>* data) {
  data->clear();
  if (bases.empty() || bases.size() > kMaxDeltaBases || new_size > kMaxDeltaFileSize) return false;
  unsigned char field[8];
  auto put64 = [&](uint64_t v) {
    PutU32(field, static_cast<uint32_t>(v));
    PutU32(field + 4, static_cast<uint32_t>(v >> 32));
    data->insert(data->end(), field, field + 8);
  };
  PutU32(field, static_cast<uint32_t>(bases.size()));
  data->insert(data->end(), field, field + kDeltaCountSize);
  uint64_t total = DeltaHeaderSize(static_cast<uint32_t>(bases.size()));
  for (const DeltaBaseStream& base : bases) {
    if (base.size > kMaxDeltaFileSize || base.stream.empty() || base.stream.size() > 0xFFFFFFFFu) return false;
    total += base.stream.size();
    put64(base.size);
    data->insert(data->end(), base.hash, base.hash + kSha256Size);
    PutU32(field, static_cast<uint32_t>(base.stream.size()));
    data->insert(data->end(), field, field + kDeltaStreamSizeSize);
  }
  if (total > 0x7FFFFFFF) return false;
  put64(new_size);
  data->insert(data->end(), new_hash, new_hash + kSha256Size);
  for (const DeltaBaseStream& base : bases) data->insert(data->end(), base.stream.begin(), base.stream.end());
  return true;
}
