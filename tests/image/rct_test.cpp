// Unit tests of the RCT codec core: strides, sizes, the decoder on tiny streams, rows, files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/rct.h"
#include "image/rct_encode.h"
#include "rct_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pixel number k of a run of distinct pixels.
Bytes Pixel(int k) { return {uint8_t(k), uint8_t(k * 7 + 1), uint8_t(255 - k)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Pixels(first, count) is Pixel(first) through Pixel(first + count - 1), laid end to end.
Bytes Pixels(int first, int count) {
  Bytes all;
  for (int k = first; k < first + count; ++k) {
    Bytes p = Pixel(k);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

TEST(SurfaceStride, RoundsRowsUpToFourBytes) {
  const struct { int32_t width, stride; } cases[] = {
      {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {255, 768}, {256, 768}, {1920, 5760}};
  // Stride is width * 3 rounded up to a multiple of 4: width 2 gives 6, rounded to 8; width 4
  // gives exactly 12; width 1920 gives exactly 5760.
  for (const auto& c : cases) EXPECT_EQ(SurfaceStride(c.width), c.stride) << c.width;
}

TEST(RctPixelBytes, RefusesEmptyAndOversizedPictures) {
  // 0x2AAAAAAA * 3 = 0x7FFFFFFE still fits a positive int32, while one more pixel gives 0x80000001
  // and is refused, as are pictures with a zero side.
  const struct { uint32_t width, height; int result; int32_t total; } cases[] = {
      {0, 1, -1, 0},
      {1, 0, -1, 0},
      {1, 1, 0, 3},
      {1920, 1080, 0, 1920 * 1080 * 3},
      {0x2AAAAAAA, 1, 0, 0x7FFFFFFE},
      {0x2AAAAAAB, 1, -1, 0},
      {65536, 65536, -1, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, -1, 0},
  };
  for (const auto& c : cases) {
    int32_t total = 0;
    EXPECT_EQ(RctPixelBytes(c.width, c.height, &total), c.result) << c.width << "x" << c.height;
    // total is checked only where the size is accepted.
    if (c.result == 0) {
      EXPECT_EQ(total, c.total);
    }
  }
}

// Each case holds one decoder input together with its result, the byte count written and a prefix
// of the output; both decoders must meet all three, and an empty expected skips the content check.
struct DecodeCase {
  const char* name;
  uint32_t width, height;
  Bytes data;
  RctDecodeResult result;
  size_t written;  // bytes
  Bytes expected;  // the first `written` bytes of output
};

std::vector<DecodeCase> DecodeCases() {
  Bytes p0 = Pixel(0);
  Bytes row0 = Pixels(0, 4);
  // A flag below 0x80 starts a literal of f + 1 pixels, with 0x7F taking a 16-bit count plus 128.
  // A flag of 0x80 or more copies: bits 0 and 1 give the length and bits 2 to 6 the offset number.
  // For example, 0x84 copies one pixel from offset number 1, two pixels back, which after p0 and
  // Pixel(1) is p0 again.
  return {
      {"literal of 128 with 7F 00 00", 129, 1, Cat({p0, {0x7F, 0x00, 0x00}, Pixels(1, 128)}),
       RctDecodeResult::Complete, 129 * 3, Pixels(0, 129)},
      {"83 00 00 repeats the left pixel", 5, 1, Cat({p0, {0x83, 0x00, 0x00}}), RctDecodeResult::Complete,
       15, Cat({p0, p0, p0, p0, p0})},
      {"short literal then short copy", 3, 1, Cat({p0, {0x00}, Pixel(1), {0x84}}),
       RctDecodeResult::Complete, 9, Cat({p0, Pixel(1), p0})},
      {"period of two pixels repeats", 9, 1, Cat({p0, {0x00}, Pixel(1), {0x87, 0x03, 0x00}}),
       RctDecodeResult::Complete, 27, Cat({p0, Pixel(1), p0, Pixel(1), p0, Pixel(1), p0, Pixel(1), p0})},
      // Row 1 starts with the last pixel of row 0 (dx +3, dy -1) and then row 0's first (dx -1, dy -1).
      {"offsets reach across the row edge", 4, 2,
       Cat({p0, {0x02}, Pixels(1, 3), {0x98, 0xA8, 0x01}, Pixels(5, 2)}),
       RctDecodeResult::Complete, 24, Cat({row0, Pixel(3), Pixel(0), Pixel(5), Pixel(6)})},
      {"copy from the row above", 2, 3, Cat({p0, {0x00}, Pixel(1), {0xA7, 0x00, 0x00}}),
       RctDecodeResult::Complete, 18, Cat({p0, Pixel(1), p0, Pixel(1), p0, Pixel(1)})},
      {"long copy of 65539 pixels", 65540, 1, Cat({p0, {0x83, 0xFF, 0xFF}}), RctDecodeResult::Complete,
       65540 * 3, Bytes()},
      {"bytes after the last run are not read", 2, 1, Cat({p0, {0x80, 0x00, 0x05}}),
       RctDecodeResult::Complete, 6, Cat({p0, p0})},
      {"one pixel needs no run", 1, 1, p0, RctDecodeResult::Complete, 3, p0},
      {"no data", 2, 1, {}, RctDecodeResult::Truncated, 0, {}},
      {"first pixel cut", 2, 1, {1, 2}, RctDecodeResult::Truncated, 0, {}},
      {"no run after the first pixel", 2, 1, p0, RctDecodeResult::Truncated, 3, p0},
      {"long literal length cut", 200, 1, Cat({p0, {0x7F, 0x00}}), RctDecodeResult::Truncated, 3, p0},
      {"long copy length cut", 200, 1, Cat({p0, {0x83}}), RctDecodeResult::Truncated, 3, p0},
      {"literal pixels cut", 3, 1, Cat({p0, {0x01}, Pixel(1), {9, 9}}), RctDecodeResult::Truncated, 3, p0},
      {"literal past the end", 2, 1, Cat({p0, {0x01}, Pixels(1, 2)}), RctDecodeResult::Overrun, 3, p0},
      {"copy past the end", 3, 1, Cat({p0, {0x82}}), RctDecodeResult::Overrun, 3, p0},
      {"copy from before the start", 4, 2, Cat({p0, {0xA4}}), RctDecodeResult::BadCopy, 3, p0},
      {"copy from before the start, later", 4, 2, Cat({p0, {0x80, 0x80, 0xA4}}),
       RctDecodeResult::BadCopy, 9, Cat({p0, p0, p0})},
      // In a picture one pixel wide, dx +3 dy -1 points two pixels ahead: output not yet made.
      {"copy from ahead in a narrow picture", 1, 8, Cat({p0, {0x00}, Pixel(1), {0x98}}),
       RctDecodeResult::BadCopy, 6, Cat({p0, Pixel(1)})},
      {"copy from itself in a picture three wide", 3, 3, Cat({p0, {0x01}, Pixels(1, 2), {0x98}}),
       RctDecodeResult::BadCopy, 9, Pixels(0, 3)},
  };
}

TEST(DecodeRctPixels, TinyStreams) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    size_t total = size_t(c.width) * c.height * 3;
    // 0xEE marks untouched bytes, and the two written counters start at different wrong values, so
    // each decoder has to set its own.
    Bytes fast(total, 0xEE), slow(total, 0xEE);
    size_t fast_written = 99, slow_written = 98;
    RctDecodeResult fast_result = DecodeRctPixels(c.data.data(), c.data.size(), c.width, fast.data(), total,
                                      &fast_written);
    RctDecodeResult slow_result = ReferenceDecodeRct(c.data.data(), c.data.size(), c.width, slow.data(),
                                         total, &slow_written);
    EXPECT_EQ(fast_result, c.result);
    EXPECT_EQ(fast_written, c.written);
    EXPECT_EQ(slow_result, c.result);
    EXPECT_EQ(slow_written, c.written);
    // Both decoders are held to the same expectations and then to each other byte for byte,
    // including past the written count.
    EXPECT_EQ(fast, slow);
    ASSERT_LE(c.expected.size(), fast.size());
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), fast.begin()));
    // Nothing beyond what was decoded is touched.
    for (size_t k = fast_written; k < total; ++k) ASSERT_EQ(fast[k], 0xEE) << k;
  }
}

TEST(DecodeRctPixels, LongCopyRepeatsTheFirstPixelEverywhere) {
  // 0x83 FF FF copies 65535 + 4 = 65539 pixels of the left pixel, which together with the first
  // pixel fills width 65540 exactly; written may be null.
  Bytes data = Cat({Pixel(9), {0x83, 0xFF, 0xFF}});
  Bytes out(65540 * 3);
  ASSERT_EQ(DecodeRctPixels(data.data(), data.size(), 65540, out.data(), out.size(), nullptr),
            RctDecodeResult::Complete);
  for (size_t k = 0; k < out.size(); k += 3) ASSERT_EQ(Bytes(out.begin() + k, out.begin() + k + 3), Pixel(9));
}

// Overlapping copies at every offset and length must repeat exactly as byte by byte.
TEST(DecodeRctPixels, OverlappingCopiesMatchTheReference) {
  const uint32_t width = 7, height = 12;
  const size_t total = width * height * 3;
  for (int number = 0; number < kRctOffsetCount; ++number) {
    // Lengths 1 to 3 take the short form and 4 and up the long one, so both sides of that boundary
    // are tried for every offset number. The literal flag 28 gives 29 pixels after the first, so
    // with 30 pixels out and width 7, the farthest offset (dy -4, dx -2) reaches back exactly to
    // pixel 0.
    for (int length : {1, 2, 3, 4, 5, 9, 20, 40}) {
      // 29 literal pixels first (enough history for dy -4), then the copy.
      Bytes data = Cat({Pixel(0), {28}, Pixels(1, 29)});
      if (length <= 3) {
        // The short form keeps length - 1 in bits 0 and 1.
        data.push_back(uint8_t(0x80 | number << 2 | (length - 1)));
      } else {
        // The long form sets both low bits to 3, then follows with length - 4 as a little-endian
        // 16-bit count.
        data.push_back(uint8_t(0x80 | number << 2 | 3));
        data.push_back(uint8_t(length - 4));
        data.push_back(0);
      }
      Bytes fast(total, 1), slow(total, 1);
      size_t fw = 0, sw = 0;
      RctDecodeResult fr = DecodeRctPixels(data.data(), data.size(), width, fast.data(), total, &fw);
      RctDecodeResult sr = ReferenceDecodeRct(data.data(), data.size(), width, slow.data(), total, &sw);
      ASSERT_EQ(fr, sr) << number << " " << length;
      ASSERT_EQ(fw, sw) << number << " " << length;
      // 30 + 40 = 70 pixels stays within 7 * 12 = 84, so every copy completes.
      ASSERT_EQ(fw, size_t(30 + length) * 3) << number << " " << length;
      ASSERT_EQ(fast, slow) << number << " " << length;
    }
  }
}

TEST(SpreadRctRows, Width255MovesEveryRowToItsStride) {
  // Width 255 packs rows at 765 bytes but the stride is 768, so after spreading in place row r
  // must start at r * 768.
  const int32_t width = 255, height = 5, stride = SurfaceStride(width);
  ASSERT_EQ(stride, 768);
  Bytes packed = Pixels(0, width * height);
  Bytes buffer(size_t(stride) * height, 0);
  std::copy(packed.begin(), packed.end(), buffer.begin());
  SpreadRctRows(buffer.data(), width, height, stride);
  // Only the pixel bytes of each row are compared; the 3 filler bytes at the row ends are not
  // checked.
  for (int r = 0; r < height; ++r) {
    ASSERT_TRUE(std::equal(packed.begin() + r * width * 3, packed.begin() + (r + 1) * width * 3,
                           buffer.begin() + r * stride))
        << "row " << r;
  }
}

TEST(SpreadRctRows, RowsAlreadyAlignedStay) {
  Bytes packed = Pixels(0, 16);
  Bytes buffer = packed;
  // Width 4 rows are 12 bytes, already a multiple of 4, so the buffer must come back unchanged.
  SpreadRctRows(buffer.data(), 4, 4, 12);
  EXPECT_EQ(buffer, packed);
}

TEST(HasRctCheckMark, OnlyTheLastTwoBytesCount) {
  // The mark is the final two bytes, T then S, and is case-sensitive; TS elsewhere, reversed or in
  // lowercase does not count, nor does data shorter than two bytes.
  const struct { std::string data; int mark; } cases[] = {
      {"", 0}, {"T", 0}, {"S", 0}, {"TS", 1}, {"xyzTS", 1}, {"ST", 0}, {"TSx", 0}, {"ts", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(HasRctCheckMark(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()),
              c.mark)
        << c.data;
  }
}

TEST(DescrambleRct, TheZeroKeyLeavesDataAsItWas) {
  // The sizes cover 0, sizes that are not a multiple of 3, and each side of 1024.
  for (size_t size : {0, 1, 3, 1023, 1024, 1025, 3000}) {
    Bytes data = Pixels(0, int(size / 3 + 1));
    data.resize(size);
    Bytes before = data;
    DescrambleRct(data.data(), data.size());
    EXPECT_EQ(data, before) << size;
  }
}

TEST(ParseRctHeader, ReadsEachSignatureInOrder) {
  const struct { const char* signature; RctKind kind; bool scrambled, named; } cases[] = {
      {"六丁TC00", RctKind::TC00, 0, 0},
      {"六丁TS00", RctKind::TS00, 1, 0},
      {"六丁TC01", RctKind::TC01, 0, 1},
      {"六丁TS01", RctKind::TS01, 1, 1},
  };
  for (const auto& c : cases) {
    // The signature literal must take exactly kRctSignatureSize bytes in the compiled string, or
    // the byte comparisons that follow would test the wrong data.
    ASSERT_EQ(strlen(c.signature), kRctSignatureSize);
    Bytes head(c.signature, c.signature + 8);
    // After the 8-byte signature come width, height and data size as little-endian 32-bit values:
    // 10 02 00 00 is 0x210, 20 00 00 00 is 0x20, and 40 30 20 01 is 0x01203040.
    head.insert(head.end(), {0x10, 0x02, 0, 0, 0x20, 0, 0, 0, 0x40, 0x30, 0x20, 0x01});
    RctHeader header = {};
    ASSERT_EQ(ParseRctHeader(head.data(), head.size(), &header), 0) << c.signature;
    EXPECT_EQ(header.kind, c.kind);
    EXPECT_EQ(header.scrambled, c.scrambled);
    EXPECT_EQ(header.named, c.named);
    EXPECT_EQ(header.width, 0x210u);
    EXPECT_EQ(header.height, 0x20u);
    EXPECT_EQ(header.data_size, 0x01203040u);
    EXPECT_EQ(memcmp(RctSignature(c.kind), c.signature, 8), 0);
  }
}

TEST(ParseRctHeader, RefusesOtherSignaturesAndShortHeaders) {
  // The cases are an unknown kind number, lowercase letters, a wrong prefix, an unknown letter,
  // and a seven-byte literal whose eighth byte is the buffer's zero.
  const char* others[] = {"六丁TC02", "六丁tc00", "XXXXTC00", "六丁TX00", "\x98\x5A\x92\x9A" "TC0"};
  for (const char* other : others) {
    Bytes head(20, 0);
    memcpy(head.data(), other, strlen(other));
    RctHeader header;
    EXPECT_EQ(ParseRctHeader(head.data(), head.size(), &header), -1) << other;
  }
  Bytes head(RctSignature(RctKind::TC00), RctSignature(RctKind::TC00) + 8);
  // A valid signature padded to 19 bytes is one short of the 20-byte header and is refused.
  head.resize(19, 1);
  RctHeader header;
  EXPECT_EQ(ParseRctHeader(head.data(), head.size(), &header), -1);
}

Bytes FileOf(RctKind kind, uint32_t width, uint32_t height, const Bytes& data, const char* name = "") {
  Bytes file;
  AssembleRctFile(kind, width, height, name, data.data(), data.size(), &file);
  return file;
}

TEST(DecodeRctFile, EveryKindDecodesTheSamePixels) {
  // First pixel, a literal of two, then a copy of the left pixel: Pixel(0), Pixel(1), Pixel(2),
  // Pixel(2) in a 2 by 2 picture. The scrambled kinds get TS appended as their mark.
  Bytes stream = Cat({Pixel(0), {0x01}, Pixels(1, 2), {0x80}});
  Bytes marked = Cat({stream, {'T', 'S'}});
  const struct { RctKind kind; Bytes data; const char* name; } cases[] = {
      {RctKind::TC00, stream, ""},
      {RctKind::TS00, marked, ""},
      {RctKind::TC01, stream, "insttscr"},
      {RctKind::TS01, marked, "名前のある絵"},
      {RctKind::TC01, stream, ""},
  };
  for (const auto& c : cases) {
    Bytes file = FileOf(c.kind, 2, 2, c.data, c.name);
    RctPicture picture;
    ASSERT_EQ(DecodeRctFile(file.data(), file.size(), &picture), RctFileResult::Ok) << RctKindName(c.kind);
    EXPECT_EQ(Bytes(picture.pixels, picture.pixels + 12), Cat({Pixels(0, 3), Pixel(2)}));
    FreeRctPicture(&picture);
  }
}

TEST(DecodeRctFile, ScrambledDataWithoutTheMarkGivesBlankPixels) {
  Bytes stream = Cat({Pixel(5), {0x80}});
  // Without TS as the last two bytes, including a lone S and the reversed ST, the file decodes to
  // zeroed pixels of the header's size, still owned by the picture.
  const struct { RctKind kind; Bytes data; } cases[] = {
      {RctKind::TS00, stream},
      {RctKind::TS01, stream},
      {RctKind::TS00, {'S'}},
      {RctKind::TS00, Cat({stream, {'S', 'T'}})},
  };
  for (const auto& c : cases) {
    Bytes file = FileOf(c.kind, 2, 1, c.data);
    RctPicture picture;
    ASSERT_EQ(DecodeRctFile(file.data(), file.size(), &picture), RctFileResult::NoMark);
    ASSERT_NE(picture.pixels, nullptr);
    EXPECT_EQ(Bytes(picture.pixels, picture.pixels + 6), Bytes(6, 0));
    FreeRctPicture(&picture);
  }
}

TEST(DecodeRctFile, DamagedFiles) {
  Bytes stream = Cat({Pixel(0), {0x80}});
  Bytes good = FileOf(RctKind::TC00, 2, 1, stream);
  Bytes named = FileOf(RctKind::TC01, 2, 1, stream, "abc");
  Bytes bad_signature = good;
  // Byte 7 is the last digit of the kind, so the signature becomes unknown.
  bad_signature[7] = '9';
  Bytes zero_size = FileOf(RctKind::TC00, 2, 1, {});
  Bytes huge = FileOf(RctKind::TC00, 0x10000, 0x10000, stream);
  Bytes empty = FileOf(RctKind::TC00, 0, 5, stream);
  // A single byte is too short for a signature and counts as NotRct. Missing header, name or data
  // bytes and a zero data size give Short. A zero side or over 2^31 bytes of pixels gives BadSize,
  // and a stream ending a pixel short of 3 by 1 gives Corrupt.
  const struct { const char* name; Bytes file; RctFileResult result; } cases[] = {
      {"whole", good, RctFileResult::Ok},
      {"header only", Bytes(good.begin(), good.begin() + 20), RctFileResult::Short},
      {"a single byte", Bytes(good.end() - 1, good.end()), RctFileResult::NotRct},
      {"last data byte missing", Bytes(good.begin(), good.end() - 1), RctFileResult::Short},
      {"name cut", Bytes(named.begin(), named.begin() + 23), RctFileResult::Short},
      {"name length cut", Bytes(named.begin(), named.begin() + 21), RctFileResult::Short},
      {"other signature", bad_signature, RctFileResult::NotRct},
      {"no data", zero_size, RctFileResult::Short},
      {"over 2^31 bytes of pixels", huge, RctFileResult::BadSize},
      {"no pixels", empty, RctFileResult::BadSize},
      {"pixels missing", FileOf(RctKind::TC00, 3, 1, stream), RctFileResult::Corrupt},
  };
  for (const auto& c : cases) {
    RctPicture picture;
    EXPECT_EQ(DecodeRctFile(c.file.data(), c.file.size(), &picture), c.result) << c.name;
    // FreeRctPicture is called after every outcome, refusals included.
    FreeRctPicture(&picture);
  }
}

}  // namespace
