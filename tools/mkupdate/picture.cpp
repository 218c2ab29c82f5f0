// mkupdate picture: converts PNG, BMP or JPEG pictures to TC00 RCT files, and RCT files of any kind to PNG.
#include "files.h"
#include "options.h"
#include "tool.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "image/rct.h"
#include "image/rct_encode.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Larger pictures are refused: the updater's window could never show them anyway.
constexpr uint32_t kMaxSide = 16384;
// Input files are read whole; nothing near this size is a sensible picture.
constexpr long kMaxInputSize = 0x7FFFFFFF;

const char* kUsage = "Converts a PNG, BMP or JPEG picture to an RCT picture (TC00), or an RCT picture to PNG or BMP.";

// Formats the message, puts the tool's prefix in front and writes it to the error stream. It
// returns 1 so callers can return its result as the exit code. vsnprintf cuts anything past 1023
// characters.
__attribute__((format(printf, 1, 2))) int PictureFail(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteLine(Stream::kErr, std::string("mkupdate picture: ") + text);
  return 1;
}

// The size comes from seeking to the end. A failed ftell (-1) or a size above kMaxInputSize is
// refused. An empty file succeeds with an empty vector. The file is closed on every path once it
// is open.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = OpenFile(PathFromArgument(path), "rb");
  if (file == nullptr) return false;
  bool ok = false;
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size >= 0 && size <= kMaxInputSize && fseek(file, 0, SEEK_SET) == 0) {
    bytes->resize(size_t(size));
    ok = size == 0 || fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  fclose(file);
  return ok;
}

// fclose runs before `ok` is read, so the file is always closed. A failing close also counts as
// failure, because buffered bytes may only be written then.
bool WriteWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = OpenFile(PathFromArgument(path), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = fclose(file) == 0 && ok;
  return ok;
}

// Only the letters of `text` are folded to lower case, so `tail` must be given in lower case:
// "A.BMP" matches ".bmp", but "a.bmp" never matches ".BMP".
bool EndsWithNoCase(const char* text, const char* tail) {
  size_t n = strlen(text), m = strlen(tail);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i) {
    char c = text[n - m + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// A size passes only when both sides are at most kMaxSide and RctPixelBytes returns 0 for them.
bool SizeAcceptable(uint32_t width, uint32_t height) {
  return width <= kMaxSide && height <= kMaxSide && RctPixelBytes(width, height, nullptr) == 0;
}

int RctToPicture(const char* in, const char* out, const std::vector<uint8_t>& bytes) {
  // The declared size is judged before the pixels are allocated.
  RctHeader header;
  // If the header cannot be parsed, this check is skipped and DecodeRctFile reports the problem
  // below.
  if (ParseRctHeader(bytes.data(), bytes.size(), &header) == 0 &&
      !SizeAcceptable(header.width, header.height)) {
    return PictureFail("%s is too large or empty (at most 16384 x 16384 pixels)", in);
  }
  RctPicture picture;
  RctFileResult result = DecodeRctFile(bytes.data(), bytes.size(), &picture);
  if (result != RctFileResult::Ok) {
    // The picture is freed even when decoding fails.
    FreeRctPicture(&picture);
    return PictureFail("%s: %s", in, DescribeRctFileResult(result));
  }
  int width = int(picture.header.width), height = int(picture.header.height);
  // The file holds blue-green-red; the picture libraries want red-green-blue.
  uint8_t* p = picture.pixels;
  // Swaps the first and third byte of each three-byte pixel in place.
  for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, p += 3) {
    uint8_t blue = p[0];
    p[0] = p[2];
    p[2] = blue;
  }
  // A name ending in ".bmp", in any case, gives BMP. Every other name gives PNG with rows width *
  // 3 bytes apart.
  int written = EndsWithNoCase(out, ".bmp")
                    ? stbi_write_bmp(out, width, height, 3, picture.pixels)
                    : stbi_write_png(out, width, height, 3, picture.pixels, width * 3);
  // Freed before `written` is checked, so neither outcome keeps the pixels.
  FreeRctPicture(&picture);
  if (!written) return PictureFail("cannot write %s", out);
  Say(std::string(in) + ": " + std::to_string(width) + "x" + std::to_string(height) + " picture written to " + out);
  return 0;
}

int PictureToRct(const char* in, const char* out, const std::vector<uint8_t>& bytes) {
  // stb_image takes the length as an int, so anything longer could not be passed.
  if (bytes.size() > size_t(INT32_MAX)) return PictureFail("%s is too large", in);
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels)) {
    return PictureFail("%s is no PNG, BMP, JPEG or RCT picture (%s)", in, stbi_failure_reason());
  }
  // Only the header is read so far, so an oversized declared picture is refused before any pixels
  // are allocated.
  if (width <= 0 || height <= 0 || !SizeAcceptable(uint32_t(width), uint32_t(height))) {
    return PictureFail("%s is too large (at most 16384 x 16384 pixels)", in);
  }
  // Asking for 3 channels gives packed RGB whatever the source holds. `channels` still receives
  // the source's own count.
  uint8_t* rgb = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 3);
  if (rgb == nullptr) return PictureFail("cannot decode %s (%s)", in, stbi_failure_reason());
  size_t count = size_t(width) * size_t(height);
  // Red and blue are swapped so the pixels are blue-green-red, the order the RCT file holds.
  for (size_t i = 0; i < count; ++i) {
    uint8_t red = rgb[3 * i];
    rgb[3 * i] = rgb[3 * i + 2];
    rgb[3 * i + 2] = red;
  }
  std::vector<uint8_t> file = EncodeRctTC00(rgb, uint32_t(width), uint32_t(height));
  stbi_image_free(rgb);
  // An empty vector is how the encoder reports failure.
  if (file.empty()) return PictureFail("cannot encode %s", in);
  if (!WriteWholeFile(out, file)) return PictureFail("cannot write %s: %s", out, LastSystemReason().c_str());
  Say(std::string(in) + ": " + std::to_string(width) + "x" + std::to_string(height) + " picture written to " + out +
      " (" + std::to_string(file.size()) + " bytes)");
  return 0;
}

}  // namespace

int RunPicture(int argc, char** argv) {
  CommandOptions options("picture", kUsage);
  options.AddPositional("IN", "a PNG, BMP or JPEG picture, or an RCT picture of any of the four kinds");
  options.AddPositional("OUT", "the RCT (TC00) picture, or the PNG (BMP when it ends in .bmp)");
  options.Require({"IN", "OUT"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  std::string in_text = (*args)["IN"].as<std::string>();
  std::string out_text = (*args)["OUT"].as<std::string>();
  const char* in = in_text.c_str();
  const char* out = out_text.c_str();
  std::vector<uint8_t> bytes;
  // The system reason is taken before fs::exists runs, since that call may replace it. A missing
  // file gets its own message.
  if (!ReadWholeFile(in, &bytes)) {
    std::string reason = LastSystemReason();
    std::error_code code;
    if (!fs::exists(PathFromArgument(in), code)) return PictureFail("%s: no such file", in);
    return PictureFail("cannot read %s: %s", in, reason.c_str());
  }
  // The input counts as RCT when its first four bytes match those of the TC00 signature. Anything
  // else goes to the picture decoder, whose failure message also names RCT.
  if (bytes.size() >= kRctSignatureSize && memcmp(bytes.data(), RctSignature(RctKind::TC00), 4) == 0) {
    return RctToPicture(in, out, bytes);
  }
  return PictureToRct(in, out, bytes);
}
