// Surfaces and picture loading on the real GDI: headers, strides, row spreading, every kind of file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/rct.h"
#include "image/rct_encode.h"
#include "image/rct_image.h"
#include "image/surface.h"
#include "stand_ins.h"
#include "support/scratch_folder.h"
#include "test_pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the bytes into the scratch folder and returns the path even when the file could not be
// opened, so a failed write shows up later as a load that finds no file.
std::string WriteFile(const char* name, const Bytes& bytes) {
  std::string path = ScratchFolder::File(name);
  FILE* file = fopen(path.c_str(), "wb");
  if (file != nullptr) {
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  return path;
}

// The surface's rows, without the filler bytes at their ends.
Bytes RowsOf(const Surface* surface) {
  Bytes rows;
  for (int r = 0; r < surface->height; ++r) {
    // Row r begins r * stride bytes in and only width * 3 of those bytes are pixels, so for width
    // 255 each row gives 765 of its 768 bytes and the filler is left out of the comparison.
    const uint8_t* row = surface->pixels + size_t(r) * surface->stride;
    rows.insert(rows.end(), row, row + size_t(surface->width) * 3);
  }
  return rows;
}

// Each test starts from ResetStandIns, so g_ffopen_calls and g_alloc_notices count only that
// test's calls.
class ImageWin : public ::testing::Test {
 protected:
  void SetUp() override { ResetStandIns(); }
};

TEST_F(ImageWin, CreateSurfaceFillsTheHeaderAndStride) {
  // Stride is width * 3 rounded up to a multiple of 4: width 5 gives 15, rounded to 16; width 255
  // gives 765, rounded to 768; width 256 gives 768 exactly.
  const struct { int32_t width, height, stride; } cases[] = {
      {1, 1, 4}, {4, 3, 12}, {5, 2, 16}, {255, 4, 768}, {256, 1, 768}};
  for (const auto& c : cases) {
    Surface* surface = CreateSurface(c.width, c.height);
    ASSERT_NE(surface, nullptr) << c.width;
    EXPECT_EQ(surface->width, c.width);
    EXPECT_EQ(surface->height, c.height);
    EXPECT_EQ(surface->stride, c.stride);
    const BITMAPINFOHEADER& info = surface->header->bmiHeader;
    EXPECT_EQ(info.biSize, 40u);
    EXPECT_EQ(info.biWidth, c.width);
    // A negative biHeight makes the DIB top-down, which is why row 0 of the pixel memory is the
    // top row, as the next test checks on screen.
    EXPECT_EQ(info.biHeight, -c.height);
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, 24);
    EXPECT_EQ(info.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(info.biSizeImage, 0u);
    EXPECT_EQ(info.biClrUsed, 0u);
    DIBSECTION dib = {};
    // GetObjectA fills a DIBSECTION for a DIB section and returns its size; matching bmBits shows
    // that pixels is the section's own memory, so drawing reads what the code writes.
    ASSERT_EQ(GetObjectA(surface->bitmap, sizeof(dib), &dib), int(sizeof(dib)));
    EXPECT_EQ(dib.dsBm.bmBits, surface->pixels);
    EXPECT_EQ(dib.dsBm.bmWidthBytes, c.stride);
    // Every byte of the pixel memory can be written.
    memset(surface->pixels, 0x33, size_t(c.stride) * c.height);
    FreeSurface(surface);
  }
}

TEST_F(ImageWin, RowZeroIsTheTopRowOnScreen) {
  Surface* surface = CreateSurface(2, 2);
  ASSERT_NE(surface, nullptr);
  memset(surface->pixels, 0, size_t(surface->stride) * 2);
  // 24-bit DIB pixels are stored blue, green, red, so byte 2 is the red of the first pixel of row
  // 0.
  surface->pixels[2] = 0xFF;  // top-left pixel red
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, 2, 2);
  HGDIOBJ old = SelectObject(dc, target);
  StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, surface->pixels, surface->header, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  // GetPixel takes x then y, so (0, 1) is the pixel below; it staying black shows the red landed
  // in the top row, not the bottom one.
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 0));
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  FreeSurface(surface);
}

TEST_F(ImageWin, CreateSurfaceGivesNullWhenMemoryOrTheBitmapCannotBeHad) {
  FreeSurface(nullptr);
  for (int refused : {1, 2}) {
    ResetStandIns();
    g_fail_alloc_at = refused;
    EXPECT_EQ(CreateSurface(10, 10), nullptr) << refused;
    EXPECT_EQ(g_alloc_notices, 1);
  }
  ResetStandIns();
  // 0x7FFF squared times 3 is over 2^31; like the non-positive sizes below, it is refused before
  // any allocation, because the notice count stays at 0.
  EXPECT_EQ(CreateSurface(0x7FFF, 0x7FFF), nullptr);  // 3 GB of pixels
  EXPECT_EQ(CreateSurface(-5, 3), nullptr);
  EXPECT_EQ(CreateSurface(5, 0), nullptr);
  EXPECT_EQ(g_alloc_notices, 0);
  // Each refusal released what it had: the heap still serves the next surface.
  Surface* surface = CreateSurface(3, 3);
  ASSERT_NE(surface, nullptr);
  FreeSurface(surface);
}

TEST_F(ImageWin, LoadsNamedAndScrambledPicturesWithTheirRowsSpread) {
  const uint32_t width = 255, height = 9;
  Bytes bgr = MakeMixedPicture(width, height, 6);
  for (RctKind kind : {RctKind::TC00, RctKind::TS00, RctKind::TC01, RctKind::TS01}) {
    Bytes file;
    ASSERT_EQ(EncodeRct(kind, bgr.data(), width, height, "insttscr", &file), 0);
    std::string path = WriteFile("kind.rct", file);
    ResetStandIns();
    Surface* surface = LoadRctImage(path.c_str());
    ASSERT_NE(surface, nullptr) << RctKindName(kind);
    EXPECT_EQ(g_ffopen_calls, 1);
    EXPECT_EQ(surface->width, int32_t(width));
    EXPECT_EQ(surface->height, int32_t(height));
    // Width 255 gives 765 bytes of pixels per row but a stride of 768, so every row after the
    // first has to be moved away from where the packed decode left it.
    EXPECT_EQ(surface->stride, 768);
    EXPECT_TRUE(RowsOf(surface) == bgr) << RctKindName(kind);
    FreeSurface(surface);
    // On Windows a file still open through fopen cannot be deleted, so a successful delete shows
    // that the loader closed it.
    EXPECT_NE(DeleteFileA(path.c_str()), 0) << "the file was left open";
  }
}

TEST_F(ImageWin, ScrambledDataWithoutTheMarkGivesABlankSurface) {
  Bytes bgr = MakeNoisePicture(6, 4, 3);
  Bytes data;
  ASSERT_EQ(EncodeRctPixels(bgr.data(), 6, 4, &data), 0);
  // The second stream is a lone 'S', half of the mark. Neither stream is decoded, yet a zeroed
  // surface of the header's size comes back.
  for (const Bytes& stream : {data, Bytes{'S'}}) {
    Bytes file;
    AssembleRctFile(RctKind::TS00, 6, 4, nullptr, stream.data(), stream.size(), &file);
    Surface* surface = LoadRctImage(WriteFile("unmarked.rct", file).c_str());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 6);
    EXPECT_EQ(surface->height, 4);
    EXPECT_TRUE(RowsOf(surface) == Bytes(6 * 4 * 3, 0));
    FreeSurface(surface);
  }
}

TEST_F(ImageWin, CorruptDataKeepsWhatWasDecoded) {
  // First pixel, a copy of one, then a copy from before the start: two pixels, the rest blank.
  Bytes stream = {9, 8, 7, 0x80, 0xA4, 0x00, 1, 2, 3};
  Bytes file;
  // In a picture 3 wide, 0x80 copies the left pixel once. Then 0xA4 picks offset number 9 (dx 0,
  // dy -1), which from output byte 6 points at byte -3, so decoding stops after two pixels.
  AssembleRctFile(RctKind::TC00, 3, 2, nullptr, stream.data(), stream.size(), &file);
  Surface* surface = LoadRctImage(WriteFile("corrupt.rct", file).c_str());
  ASSERT_NE(surface, nullptr);
  Bytes expected(3 * 2 * 3, 0);
  // k = 0..5 gives 9, 8, 7, 9, 8, 7, the two decoded pixels; the remaining 12 bytes stay 0.
  for (int k = 0; k < 6; ++k) expected[k] = uint8_t(9 - k % 3);
  EXPECT_TRUE(RowsOf(surface) == expected);
  FreeSurface(surface);
}

TEST_F(ImageWin, FilesThatGiveNoSurface) {
  Bytes good = EncodeRctTC00(MakeNoisePicture(4, 4, 1).data(), 4, 4);
  Bytes other = good;
  // Byte 4 is the first letter of the kind in the 8-byte signature, so replacing it makes the
  // signature unknown.
  other[4] = 'X';
  Bytes cut(good.begin(), good.end() - 1);
  Bytes header_only(good.begin(), good.begin() + 19);
  Bytes no_data;
  AssembleRctFile(RctKind::TC00, 4, 4, nullptr, nullptr, 0, &no_data);
  Bytes oversized;
  AssembleRctFile(RctKind::TC00, 0x10000, 0x10000, nullptr, good.data() + 20, good.size() - 20, &oversized);
  Bytes no_pixels;
  AssembleRctFile(RctKind::TC00, 0, 4, nullptr, good.data() + 20, good.size() - 20, &no_pixels);
  Bytes named_cut;
  AssembleRctFile(RctKind::TC01, 4, 4, "a long name", good.data() + 20, good.size() - 20, &named_cut);
  // Keeping 24 bytes leaves the header and only 4 bytes after it, too few for the name field
  // holding an 11-byte name.
  named_cut.resize(24);
  // Files refused on their header alone are expected to be opened once, and files refused for
  // missing bytes three times; none may allocate, and each must be closed again.
  const struct { const char* name; Bytes file; int opens; } cases[] = {
      {"other signature", other, 1},
      {"data one byte short", cut, 3},
      {"header cut", header_only, 3},
      {"data size 0", no_data, 3},
      {"name cut", named_cut, 3},
      {"width x height x 3 over 2^31", oversized, 1},
      {"no pixels", no_pixels, 1},
  };
  for (const auto& c : cases) {
    std::string path = WriteFile("refused.rct", c.file);
    ResetStandIns();
    EXPECT_EQ(LoadRctImage(path.c_str()), nullptr) << c.name;
    EXPECT_EQ(g_ffopen_calls, c.opens) << c.name;
    EXPECT_EQ(g_alloc_notices, 0) << c.name;
    EXPECT_NE(DeleteFileA(path.c_str()), 0) << c.name << ": the file was left open";
  }
  ResetStandIns();
  EXPECT_EQ(LoadRctImage("zolmir_image_no_such_file.rct"), nullptr);
}

TEST_F(ImageWin, NoMemoryForTheDataGivesNull) {
  Bytes good = EncodeRctTC00(MakeNoisePicture(4, 4, 1).data(), 4, 4);
  std::string path = WriteFile("memory.rct", good);
  // When the first allocation is refused for a valid file, the load gives null after a single
  // open, and the refusal is noticed once.
  g_fail_alloc_at = 1;
  EXPECT_EQ(LoadRctImage(path.c_str()), nullptr);
  EXPECT_EQ(g_alloc_notices, 1);
  EXPECT_EQ(g_ffopen_calls, 1);
}

}  // namespace
