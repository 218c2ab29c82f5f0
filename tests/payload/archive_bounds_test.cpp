// The trailer rule as a table of tiny PE-shaped files: unsigned, signed with every padding,
// certificate tables that do not end the file, offsets beyond it, truncated headers.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "payload/archive_bounds.h"
#include "shell/little_endian.h"

namespace {

// A PE32 (or PE32+) image of 0x400 bytes: DOS header, "PE\0\0" at 0x40, one section whose raw
// data ends at 0x400.
constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kImageEnd = 0x400;
constexpr uint32_t kOptional = kPeOffset + 4 + 20;

struct Image {
  std::string bytes;

  void U16(size_t at, uint16_t v) { PutU16(reinterpret_cast<unsigned char*>(&bytes[at]), v); }
  void U32(size_t at, uint32_t v) { PutU32(reinterpret_cast<unsigned char*>(&bytes[at]), v); }
  uint32_t Directories() const { return GetU16(Raw(kOptional)) == 0x20B ? 112 : 96; }
  const unsigned char* Raw(size_t at) const {
    return reinterpret_cast<const unsigned char*>(bytes.data() + at);
  }
  // Sets the security directory entry: table offset and size.
  void Security(uint32_t offset, uint32_t size) {
    U32(kOptional + Directories() + 32, offset);
    U32(kOptional + Directories() + 36, size);
  }
};

Image MakeImage(bool pe32_plus = false) {
  Image image{std::string(kImageEnd, '\0')};
  image.bytes[0] = 'M';
  image.bytes[1] = 'Z';
  image.U32(0x3C, kPeOffset);
  memcpy(&image.bytes[kPeOffset], "PE\0\0", 4);
  const uint16_t optional_size = pe32_plus ? 240 : 224;
  image.U16(kPeOffset + 4 + 2, 1);                  // one section
  image.U16(kPeOffset + 4 + 16, optional_size);
  image.U16(kOptional, pe32_plus ? 0x20B : 0x10B);
  image.U32(kOptional + (pe32_plus ? 108 : 92), 16);  // data directories
  const size_t section = kOptional + optional_size;
  image.U32(section + 16, 0x200);                   // raw size
  image.U32(section + 20, 0x200);                   // raw offset: ends at 0x400
  return image;
}

// An archive of `data_size` bytes of entry data after the image, closed and with its trailer.
void AppendArchive(Image* image, size_t data_size) {
  image->bytes.append(data_size, '\x5A');
  image->bytes.append(4, '\0');  // end marker and the bytes after it
  unsigned char trailer[4];
  PutU32(trailer, kImageEnd);
  image->bytes.append(reinterpret_cast<const char*>(trailer), 4);
}

// Signing: zero padding to a multiple of 8, then a certificate table named by the header.
void Sign(Image* image, size_t table_size = 24) {
  image->bytes.append((8 - image->bytes.size() % 8) % 8, '\0');
  image->Security(static_cast<uint32_t>(image->bytes.size()), static_cast<uint32_t>(table_size));
  image->bytes.append(table_size, '\x30');
}

bool ReadString(void* context, uint64_t offset, void* buffer, size_t size) {
  const std::string* bytes = static_cast<const std::string*>(context);
  if (offset > bytes->size() || bytes->size() - offset < size) {
    ADD_FAILURE() << "read of " << size << " bytes at " << offset << " beyond the file";
    return false;
  }
  memcpy(buffer, bytes->data() + offset, size);
  return true;
}

struct Expected {
  bool found;
  uint64_t start;
  int64_t end;  // the trailer's offset, counted from the end of the file when negative
  bool signed_file;
};

struct BoundsCase {
  const char* name;
  Image (*make)();
  Expected expected;
};
void PrintTo(const BoundsCase& row, std::ostream* out) { *out << row.name; }

Image Unsigned() {
  Image image = MakeImage();
  AppendArchive(&image, 13);
  return image;
}

template <size_t kPadding>
Image SignedWithPadding() {
  Image image = MakeImage();
  // 0x400 + data + 8 is a multiple of 8 plus (8 - padding) % 8.
  AppendArchive(&image, (8 - kPadding) % 8 + 16);
  Sign(&image);
  return image;
}

Image SignedPe32Plus() {
  Image image = MakeImage(true);
  AppendArchive(&image, 21);
  Sign(&image);
  return image;
}

Image TableNotAtTheEnd() {
  Image image = Unsigned();
  Sign(&image);
  image.Security(static_cast<uint32_t>(image.bytes.size() - 24), 23);  // one byte short
  return image;
}

Image TableBeyondTheFile() {
  Image image = Unsigned();
  Sign(&image);
  image.Security(0xFFFFFFF0u, 24);
  return image;
}

Image TableSizeWrapsAround() {
  Image image = Unsigned();
  Sign(&image);
  image.Security(static_cast<uint32_t>(image.bytes.size() - 24), 0xFFFFFFFFu);
  return image;
}

Image PeOffsetBeyondTheFile() {
  Image image = Unsigned();
  Sign(&image);
  image.U32(0x3C, 0x7FFFFFF0u);
  return image;
}

Image SectionBeyondTheTable() {
  Image image = Unsigned();
  Sign(&image);
  image.U32(kOptional + 224 + 16, 0x10000000u);  // raw size past the table
  return image;
}

Image SignedButTrailerDamaged() {
  Image image = Unsigned();
  image.bytes[image.bytes.size() - 5] = 1;  // the end marker is no longer zero
  Sign(&image);
  return image;
}

Image TruncatedHeader() {
  Image image = MakeImage();
  image.bytes.resize(kOptional + 10);
  return image;
}

Image NoPeHeader() { return Image{std::string("\x01\x02\x03\x04\x00\x04\x00\x00", 8)}; }

Image ThreeBytes() { return Image{std::string("abc")}; }

const BoundsCase kCases[] = {
    {"unsigned", Unsigned, {true, kImageEnd, -4, false}},
    {"signed_padding_0", SignedWithPadding<0>, {true, kImageEnd, -(28 + 0), true}},
    {"signed_padding_1", SignedWithPadding<1>, {true, kImageEnd, -(28 + 1), true}},
    {"signed_padding_2", SignedWithPadding<2>, {true, kImageEnd, -(28 + 2), true}},
    {"signed_padding_3", SignedWithPadding<3>, {true, kImageEnd, -(28 + 3), true}},
    {"signed_padding_4", SignedWithPadding<4>, {true, kImageEnd, -(28 + 4), true}},
    {"signed_padding_5", SignedWithPadding<5>, {true, kImageEnd, -(28 + 5), true}},
    {"signed_padding_6", SignedWithPadding<6>, {true, kImageEnd, -(28 + 6), true}},
    {"signed_padding_7", SignedWithPadding<7>, {true, kImageEnd, -(28 + 7), true}},
    {"signed_pe32_plus", SignedPe32Plus, {true, kImageEnd, -(28 + 3), true}},
    // Anything that does not make sense falls back to the last four bytes: the table's bytes.
    {"table_not_at_the_end", TableNotAtTheEnd, {true, 0x30303030, -4, false}},
    {"table_beyond_the_file", TableBeyondTheFile, {true, 0x30303030, -4, false}},
    {"table_size_wraps_around", TableSizeWrapsAround, {true, 0x30303030, -4, false}},
    {"pe_offset_beyond_the_file", PeOffsetBeyondTheFile, {true, 0x30303030, -4, false}},
    {"section_beyond_the_table", SectionBeyondTheTable, {true, 0x30303030, -4, false}},
    {"signed_but_no_end_marker", SignedButTrailerDamaged, {true, 0x30303030, -4, false}},
    {"truncated_header", TruncatedHeader, {true, 0, -4, false}},
    {"no_pe_header", NoPeHeader, {true, kImageEnd, -4, false}},
    {"too_small_for_a_trailer", ThreeBytes, {false, 0, 0, false}},
};

class Bounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Bounds, FollowTheTrailerRule) {
  const BoundsCase& row = GetParam();
  Image image = row.make();
  ArchiveBounds bounds{};
  const bool found = FindArchiveBounds(image.bytes.size(), ReadString, &image.bytes, &bounds);
  ASSERT_EQ(found, row.expected.found);
  if (!found) return;
  const uint64_t end = row.expected.end < 0 ? image.bytes.size() + row.expected.end
                                            : static_cast<uint64_t>(row.expected.end);
  EXPECT_EQ(bounds.start, row.expected.start);
  EXPECT_EQ(bounds.end, end);
  EXPECT_EQ(bounds.signed_file, row.expected.signed_file);
}

INSTANTIATE_TEST_SUITE_P(Table, Bounds, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bounds, PaddingIsTheTrailingZerosOfAnAlignedFile) {
  // The padding cases above really carry 0 to 7 padding bytes: the archive ends 24 + p bytes
  // before the end, and the table starts at a multiple of 8.
  for (size_t padding = 0; padding < 8; ++padding) {
    Image image = MakeImage();
    AppendArchive(&image, (8 - padding) % 8 + 16);
    const size_t archive_end = image.bytes.size();
    Sign(&image);
    EXPECT_EQ(image.bytes.size() - 24 - archive_end, padding);
    EXPECT_EQ((image.bytes.size() - 24) % 8, 0u);
  }
}

TEST(Bounds, SpanIsZeroForATrailerThatPointsPastItself) {
  EXPECT_EQ(ArchiveSpan(ArchiveBounds{10, 4, false}), 0u);
  EXPECT_EQ(ArchiveSpan(ArchiveBounds{4, 10, false}), 6u);
}

}  // namespace
