// Tests of `mkupdate picture`: PNG, BMP and JPEG to RCT and back, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/rct.h"
#include "image/rct_encode.h"
#include "support/scratch_folder.h"
#include "tool.h"
#include "test_pictures.h"

#include <stb_image.h>
#include <stb_image_write.h>

namespace {

using Bytes = std::vector<uint8_t>;

std::string Scratch(const char* name) { return ScratchFolder::File(name); }

int RunPicture(const std::string& in, const std::string& out) {
  std::string command = "picture";
  // argv needs char*, so the command name comes from a mutable string; ::RunPicture is the tool's
  // entry point, which this same-named helper calls with picture, in, out.
  char* argv[] = {&command[0], const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str())};
  return ::RunPicture(3, argv);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  // An ASSERT in a void helper returns only from the helper; the calling test carries on.
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

Bytes ReadBytes(const std::string& path) {
  Bytes bytes;
  FILE* file = fopen(path.c_str(), "rb");
  // A missing file reads as empty, so the refusal test accepts an output that is absent and one
  // that is empty alike.
  if (file == nullptr) return bytes;
  int c;
  while ((c = fgetc(file)) != EOF) bytes.push_back(uint8_t(c));
  fclose(file);
  return bytes;
}

Bytes SwapRedBlue(Bytes pixels) {
  // RCT pixels come out blue, green, red while stb reads and writes red, green, blue. Swapping
  // bytes 0 and 2 of each triple converts in either direction, and the k + 2 < size bound skips a
  // partial triple at the end.
  for (size_t k = 0; k + 2 < pixels.size(); k += 3) std::swap(pixels[k], pixels[k + 2]);
  return pixels;
}

TEST(PictureCommand, PngAndBmpBecomeTc00AndBackExactly) {
  const uint32_t width = 70, height = 45;
  Bytes rgb = MakeMixedPicture(width, height, 4);
  std::string png = Scratch("in.png"), bmp = Scratch("in.bmp");
  ASSERT_NE(stbi_write_png(png.c_str(), width, height, 3, rgb.data(), width * 3), 0);
  ASSERT_NE(stbi_write_bmp(bmp.c_str(), width, height, 3, rgb.data()), 0);
  for (const std::string& in : {png, bmp}) {
    std::string rct = Scratch("out.rct"), back = Scratch("back.png");
    ASSERT_EQ(RunPicture(in, rct), 0) << in;
    Bytes file = ReadBytes(rct);
    RctPicture picture;
    ASSERT_EQ(DecodeRctFile(file.data(), file.size(), &picture), RctFileResult::Ok);
    EXPECT_EQ(picture.header.kind, RctKind::TC00);
    EXPECT_EQ(picture.header.width, width);
    EXPECT_EQ(picture.header.height, height);
    // Decoded pixels are packed at width * 3 bytes per row with no filler, so they line up with
    // the stb buffer directly.
    EXPECT_TRUE(Bytes(picture.pixels, picture.pixels + rgb.size()) == SwapRedBlue(rgb));
    FreeRctPicture(&picture);

    ASSERT_EQ(RunPicture(rct, back), 0);
    int w = 0, h = 0, n = 0;
    // The last argument, 3, makes stbi_load return three channels whatever the file holds.
    uint8_t* again = stbi_load(back.c_str(), &w, &h, &n, 3);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(w, int(width));
    EXPECT_EQ(h, int(height));
    EXPECT_TRUE(Bytes(again, again + rgb.size()) == rgb);
    stbi_image_free(again);
  }
}

// A picture saved under the menu picture's name is converted where it lies, as check advises
// (mkupdate picture insttscr.rct insttscr.rct); JPEG is lossy, so its pixels are compared loosely.
TEST(PictureCommand, ConvertsAPictureSavedUnderTheRctNameInPlace) {
  const uint32_t width = 32, height = 24;
  Bytes rgb(width * height * 3);
  for (size_t k = 0; k < rgb.size(); k += 3) {
    rgb[k] = 200;
    rgb[k + 1] = 120;
    rgb[k + 2] = 40;
  }
  std::string rct = Scratch("insttscr.rct");
  for (bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
    // The picture is written under the .rct name and converted onto itself, so the tool is
    // expected to go by content rather than extension; remove clears the previous pass's output.
    remove(rct.c_str());
    ASSERT_NE(jpeg ? stbi_write_jpg(rct.c_str(), width, height, 3, rgb.data(), 100)
                   : stbi_write_png(rct.c_str(), width, height, 3, rgb.data(), width * 3),
              0);
    ASSERT_EQ(RunPicture(rct, rct), 0);
    Bytes file = ReadBytes(rct);
    RctPicture picture;
    ASSERT_EQ(DecodeRctFile(file.data(), file.size(), &picture), RctFileResult::Ok);
    EXPECT_EQ(picture.header.width, width);
    EXPECT_EQ(picture.header.height, height);
    Bytes expected = SwapRedBlue(rgb);
    int worst = 0;
    for (size_t k = 0; k < expected.size(); ++k) worst = std::max(worst, std::abs(picture.pixels[k] - expected[k]));
    // A flat colour at JPEG quality 100 may still be off by a few steps per channel, so up to 4 is
    // allowed for JPEG, while PNG must match exactly.
    EXPECT_LE(worst, jpeg ? 4 : 0);
    FreeRctPicture(&picture);
  }
}

TEST(PictureCommand, DecodesEveryKindToPng) {
  Bytes bgr = MakePalettePicture(9, 6, 2);
  for (RctKind kind : {RctKind::TC00, RctKind::TS00, RctKind::TC01, RctKind::TS01}) {
    Bytes file;
    ASSERT_EQ(EncodeRct(kind, bgr.data(), 9, 6, "name", &file), 0);
    std::string rct = Scratch("kind.rct"), png = Scratch("kind.png");
    WriteBytes(rct, file);
    ASSERT_EQ(RunPicture(rct, png), 0) << RctKindName(kind);
    int w = 0, h = 0, n = 0;
    uint8_t* rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    // The palette picture goes to the encoder in RCT's blue-green-red order, so the PNG has to
    // hold it with red and blue swapped.
    EXPECT_TRUE(Bytes(rgb, rgb + bgr.size()) == SwapRedBlue(bgr)) << RctKindName(kind);
    stbi_image_free(rgb);
  }
}

TEST(PictureCommand, RefusesWhatItCannotConvert) {
  std::string missing = Scratch("missing.png");
  remove(missing.c_str());
  std::string text = Scratch("text.png");
  WriteBytes(text, Bytes{'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  std::string empty = Scratch("empty.png");
  WriteBytes(empty, Bytes());
  // A PNG wider than the limit: one row of 16385 pixels compresses to almost nothing.
  std::string wide = Scratch("wide.png");
  Bytes row(16385 * 3, 7);
  ASSERT_NE(stbi_write_png(wide.c_str(), 16385, 1, 3, row.data(), 16385 * 3), 0);
  // RCT files that cannot give a picture.
  Bytes stream = {1, 2, 3, 0x80};
  // The stream is a first pixel followed by one copy of it. The 3 by 1 picture therefore ends a
  // pixel short, the TS00 file lacks the TS mark, and the 20000 by 20000 header has almost no
  // data.
  Bytes damaged;
  AssembleRctFile(RctKind::TC00, 3, 1, nullptr, stream.data(), stream.size(), &damaged);
  std::string damaged_rct = Scratch("damaged.rct");
  WriteBytes(damaged_rct, damaged);
  Bytes unmarked;
  AssembleRctFile(RctKind::TS00, 2, 1, nullptr, stream.data(), stream.size(), &unmarked);
  std::string unmarked_rct = Scratch("unmarked.rct");
  WriteBytes(unmarked_rct, unmarked);
  Bytes huge;
  AssembleRctFile(RctKind::TC00, 20000, 20000, nullptr, stream.data(), stream.size(), &huge);
  std::string huge_rct = Scratch("huge.rct");
  WriteBytes(huge_rct, huge);

  const std::string out = Scratch("refused.out");
  for (const std::string& in : {missing, text, empty, wide, damaged_rct, unmarked_rct, huge_rct}) {
    remove(out.c_str());
    // Every refusal returns 1 and leaves the output absent or empty.
    EXPECT_EQ(RunPicture(in, out), 1) << in;
    EXPECT_TRUE(ReadBytes(out).empty()) << in;
  }
  std::string command = "picture";
  char* argv[] = {&command[0]};
  // With only the command name and no paths, the return is 2 rather than 1.
  EXPECT_EQ(::RunPicture(1, argv), 2);
}

}  // namespace
