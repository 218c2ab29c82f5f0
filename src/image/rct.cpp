// RCT header parsing, descrambling, the pixel decoder and the row spreading, over byte buffers.
#include "image/rct.h"

#include <cstdlib>
#include <cstring>

#include "shell/little_endian.h"

static_assert(kRctHeaderSize == 8 + 4 + 4 + 4, "signature, width, height, data size");
static_assert(kRctKeySize % 4 == 0, "the key is applied in 32-bit words");

// Each step is dx pixels and dy rows into earlier output: numbers 0 to 5 lie to the left on the
// current row, 6 to 31 on the four rows above, within three pixels sideways (two on the fourth row
// above). A control byte selects one by (f >> 2) & 31.
const RctOffsetStep kRctOffsetSteps[kRctOffsetCount] = {
    {-1, 0},  {-2, 0},  {-3, 0},  {-4, 0},  {-5, 0},  {-6, 0},
    {3, -1},  {2, -1},  {1, -1},  {0, -1},  {-1, -1}, {-2, -1}, {-3, -1},
    {3, -2},  {2, -2},  {1, -2},  {0, -2},  {-1, -2}, {-2, -2}, {-3, -2},
    {3, -3},  {2, -3},  {1, -3},  {0, -3},  {-1, -3}, {-2, -3}, {-3, -3},
    {2, -4},  {1, -4},  {0, -4},  {-1, -4}, {-2, -4},
};

namespace {

// Indexed by RctKind; ParseRctHeader tries them in this order and takes the first whose eight
// bytes all match.
const uint8_t kSignatures[kRctKindCount][kRctSignatureSize] = {
    {0x98, 0x5A, 0x92, 0x9A, 'T', 'C', '0', '0'},
    {0x98, 0x5A, 0x92, 0x9A, 'T', 'S', '0', '0'},
    {0x98, 0x5A, 0x92, 0x9A, 'T', 'C', '0', '1'},
    {0x98, 0x5A, 0x92, 0x9A, 'T', 'S', '0', '1'},
};

// Nothing ever fills the key, so descrambling leaves the data as it is.
const uint8_t kRctKey[kRctKeySize] = {};


// Repeats the `distance` bytes before `dst` over `length` bytes, exactly as a forward byte copy
// would: each round copies the whole periodic stretch written so far, doubling it.
void CopyOverlapping(uint8_t* dst, size_t distance, size_t length) {
  const uint8_t* src = dst - distance;
  size_t done = 0;
  while (done < length) {
    // A chunk may be as long as everything written so far plus distance, because all of it repeats
    // with that period, and its source ends exactly where the chunk begins, so memcpy never
    // overlaps. E.g. distance 3, length 12 copies 3 bytes, then 6, then the last 3.
    size_t chunk = done + distance;
    if (chunk > length - done) chunk = length - done;
    memcpy(dst + done, src, chunk);
    done += chunk;
  }
}

}  // namespace

const char* RctKindName(RctKind kind) {
  const uint8_t* signature = RctSignature(kind);
  static const char* const kNames[kRctKindCount] = {"TC00", "TS00", "TC01", "TS01"};
  // A kind outside the four gives "?", because RctSignature returns null for it.
  return signature ? kNames[static_cast<int>(kind)] : "?";
}

const uint8_t* RctSignature(RctKind kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kRctKindCount) return nullptr;
  return kSignatures[index];
}

int ParseRctHeader(const uint8_t* bytes, size_t size, RctHeader* header) {
  if (bytes == nullptr || size < kRctHeaderSize) return -1;
  int index = -1;
  for (int k = 0; k < kRctKindCount; ++k) {
    if (memcmp(bytes, kSignatures[k], kRctSignatureSize) == 0) {
      index = k;
      break;
    }
  }
  if (index < 0) return -1;
  const RctKind kind = static_cast<RctKind>(index);
  header->kind = kind;
  header->scrambled = kind == RctKind::TS00 || kind == RctKind::TS01;
  header->named = kind == RctKind::TC01 || kind == RctKind::TS01;
  header->width = GetU32(bytes + 8);
  header->height = GetU32(bytes + 12);
  header->data_size = GetU32(bytes + 16);
  return 0;
}

int RctPixelBytes(uint32_t width, uint32_t height, int32_t* total) {
  if (width == 0 || height == 0) return -1;
  // Computed in 64 bits so that, e.g., 65536 by 65536 pixels (12884901888 bytes) is rejected
  // instead of wrapping around.
  uint64_t bytes = uint64_t(width) * uint64_t(height) * 3u;
  if (bytes > uint64_t(INT32_MAX)) return -1;
  if (total != nullptr) *total = int32_t(bytes);
  return 0;
}

int32_t SurfaceStride(int32_t width) {
  // E.g. width 5 gives 15 bytes, rounded up to 16; width 4 gives 12, which stays 12.
  int64_t stride = (int64_t(width) * 3 + 3) / 4 * 4;
  if (stride > INT32_MAX || stride < INT32_MIN) return -1;
  return int32_t(stride);
}

void DescrambleRct(uint8_t* data, size_t size) {
  size_t position = 0;
  // Whole 1024-byte blocks are combined a 32-bit word at a time; a tail shorter than a block uses
  // the first key bytes one by one.
  for (; size - position >= kRctKeySize; position += kRctKeySize) {
    for (size_t word = 0; word < kRctKeySize; word += 4) {
      uint32_t value, key;
      memcpy(&value, data + position + word, 4);
      memcpy(&key, kRctKey + word, 4);
      value ^= key;
      memcpy(data + position + word, &value, 4);
    }
  }
  for (size_t i = 0; position < size; ++position, ++i) data[position] ^= kRctKey[i];
}

int HasRctCheckMark(const uint8_t* data, size_t size) {
  return size >= 2 && data[size - 2] == 'T' && data[size - 1] == 'S';
}

RctDecodeResult DecodeRctPixels(const uint8_t* data, size_t size, uint32_t width, uint8_t* out,
                                size_t total, size_t* written) {
  // Distances back from the output position, in bytes; zero or less marks an offset that would
  // read output not yet written (only pictures up to three pixels wide have such offsets).
  int64_t distance[kRctOffsetCount];
  for (int i = 0; i < kRctOffsetCount; ++i) {
    // E.g. width 100 and step {0, -1} (number 9) give -3 * (0 - 100) = 300 bytes, the pixel
    // straight above; step {3, -1} with width 2 gives -3 * (3 - 2) = -3, which can never be used.
    distance[i] = -3 * (int64_t(kRctOffsetSteps[i].dx) + int64_t(kRctOffsetSteps[i].dy) * width);
  }

  size_t out_pos = 0;
  size_t in_pos = 0;
  RctDecodeResult result = RctDecodeResult::Complete;
  // Data or output under one pixel: an empty output counts as complete, anything else as truncated
  // before its first pixel.
  if (total < 3 || size < 3) {
    result = total == 0 ? RctDecodeResult::Complete : RctDecodeResult::Truncated;
  } else {
    memcpy(out, data, 3);
    out_pos = 3;
    in_pos = 3;
  }

  // Runs never pass total because of the Overrun checks, so a Complete ending means out_pos equals
  // total exactly.
  while (result == RctDecodeResult::Complete && out_pos < total) {
    if (in_pos >= size) {
      result = RctDecodeResult::Truncated;
      break;
    }
    unsigned f = data[in_pos++];
    if (f >= 0x80) {
      // E.g. f = 0x86 gives (0x86 & 3) + 1 = 3 pixels and offset number (0x86 >> 2) & 0x1F = 1,
      // two pixels to the left.
      size_t pixels = (f & 3u) + 1;
      if (pixels == 4) {
        if (size - in_pos < 2) {
          result = RctDecodeResult::Truncated;
          break;
        }
        pixels = GetU16(data + in_pos) + 4;
        in_pos += 2;
      }
      int64_t back = distance[(f >> 2) & 0x1F];
      size_t length = pixels * 3;
      // back above out_pos would read before the start of the output; back of zero or less would
      // read output not yet written.
      if (back <= 0 || uint64_t(back) > out_pos) {
        result = RctDecodeResult::BadCopy;
        break;
      }
      if (length > total - out_pos) {
        result = RctDecodeResult::Overrun;
        break;
      }
      size_t back_bytes = size_t(back);
      uint8_t* dst = out + out_pos;
      // Short copies are the most frequent runs: fixed sizes let the compiler inline them.
      if (back_bytes >= length && pixels <= 3) {
        const uint8_t* src = dst - back_bytes;
        if (pixels == 1) {
          memcpy(dst, src, 3);
        } else if (pixels == 2) {
          memcpy(dst, src, 6);
        } else {
          memcpy(dst, src, 9);
        }
      } else if (back_bytes >= length) {
        memcpy(dst, dst - back_bytes, length);
      } else {
        CopyOverlapping(dst, back_bytes, length);
      }
      out_pos += length;
    } else {
      size_t pixels = f + 1;
      if (f == 0x7F) {
        if (size - in_pos < 2) {
          result = RctDecodeResult::Truncated;
          break;
        }
        // E.g. f = 0x7F with m = 0 is a literal of 128 pixels, the next length after the 127 of f
        // = 0x7E.
        pixels = GetU16(data + in_pos) + 128;
        in_pos += 2;
      }
      size_t length = pixels * 3;
      // Overrun is checked before the input length, so a run too long for the picture is Overrun
      // even when the data is also short.
      if (length > total - out_pos) {
        result = RctDecodeResult::Overrun;
        break;
      }
      if (length > size - in_pos) {
        result = RctDecodeResult::Truncated;
        break;
      }
      memcpy(out + out_pos, data + in_pos, length);
      out_pos += length;
      in_pos += length;
    }
  }
  if (written != nullptr) *written = out_pos;
  return result;
}

void SpreadRctRows(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  size_t row_bytes = size_t(width) * 3;
  // The buffer must hold (height - 1) * stride + width * 3 bytes; nothing moves when stride is no
  // wider than a packed row.
  if (width <= 0 || height <= 0 || stride < 0 || size_t(stride) <= row_bytes) return;
  // Last row first, and row 0 never moves: each destination lies at or beyond its source and past
  // every lower row's source, so no unmoved row is overwritten.
  for (int32_t r = height - 1; r > 0; --r) {
    memmove(pixels + size_t(r) * size_t(stride), pixels + size_t(r) * row_bytes, row_bytes);
  }
}

RctFileResult DecodeRctFile(const uint8_t* bytes, size_t size, RctPicture* picture) {
  // Zeroed first, so pixels is null on every early return below.
  memset(picture, 0, sizeof(*picture));
  if (ParseRctHeader(bytes, size, &picture->header) != 0) return RctFileResult::NotRct;
  const RctHeader& header = picture->header;
  int32_t total = 0;
  if (RctPixelBytes(header.width, header.height, &total) != 0) return RctFileResult::BadSize;

  size_t data_start = kRctHeaderSize;
  if (header.named) {
    // ParseRctHeader has already checked size >= 20, so this subtraction cannot wrap.
    if (size - data_start < kRctNameLengthSize) return RctFileResult::Short;
    // E.g. a name length of 5 puts the data start at 20 + 2 + 5 = 27.
    data_start += kRctNameLengthSize + GetU16(bytes + data_start);
    if (data_start > size) return RctFileResult::Short;
  }
  // Checking data_size against the bytes left keeps every copied byte inside the file.
  if (header.data_size == 0 || header.data_size > size - data_start) return RctFileResult::Short;

  uint8_t* data = static_cast<uint8_t*>(malloc(header.data_size));
  // calloc zeroes the pixels, so whatever the decoder does not reach stays zero.
  uint8_t* pixels = static_cast<uint8_t*>(calloc(size_t(total), 1));
  if (data == nullptr || pixels == nullptr) {
    free(data);
    free(pixels);
    return RctFileResult::NoMemory;
  }
  memcpy(data, bytes + data_start, header.data_size);
  picture->pixels = pixels;

  RctFileResult result = RctFileResult::Ok;
  if (header.scrambled) {
    DescrambleRct(data, header.data_size);
    // The mark is not removed: the decoder stops at total bytes of output and leaves any input
    // after that unread.
    if (!HasRctCheckMark(data, header.data_size)) result = RctFileResult::NoMark;
  }
  if (result == RctFileResult::Ok) {
    picture->decode_result = DecodeRctPixels(data, header.data_size, header.width, pixels,
                                            size_t(total), &picture->decoded_bytes);
    if (picture->decode_result != RctDecodeResult::Complete) result = RctFileResult::Corrupt;
  }
  // Only the working copy of the data is freed; the pixels stay with picture until FreeRctPicture.
  free(data);
  return result;
}

void FreeRctPicture(RctPicture* picture) {
  if (picture == nullptr) return;
  free(picture->pixels);
  // Set to null so that a second FreeRctPicture frees nothing.
  picture->pixels = nullptr;
}

const char* DescribeRctFileResult(RctFileResult result) {
  switch (result) {
    case RctFileResult::Ok: return "every pixel decoded";
    case RctFileResult::NotRct: return "no RCT signature";
    case RctFileResult::Short: return "it is shorter than its header declares";
    case RctFileResult::BadSize: return "it declares no pixels or too many";
    case RctFileResult::NoMark: return "scrambled data without its check mark";
    case RctFileResult::Corrupt: return "damaged pixel data";
    case RctFileResult::NoMemory: return "too large for the memory available";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}
