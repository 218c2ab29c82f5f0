// End-to-end driver: screen captures, BMP files and screenshots.
#include "driver_pixels.h"

#include <windows.h>

#include <cstdio>

#include "driver_files.h"
#include "driver_internal.h"
#include "driver_windows.h"

namespace e2e {

namespace {

Picture CaptureScreenRect(int left, int top, int width, int height) {
  Picture picture;
  // An empty Picture (width and height zero) stands for a capture that could not be made, and
  // SaveBmp refuses it.
  if (width <= 0 || height <= 0) return picture;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the section top-down, so its rows already run top to bottom as Picture
  // expects.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(memory, dib);
    if (BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY)) {
      // Waits for GDI to finish the blit before the section's bits are read directly.
      GdiFlush();
      picture.width = width;
      picture.height = height;
      const uint32_t* source = static_cast<const uint32_t*>(bits);
      picture.pixels.assign(source, source + static_cast<size_t>(width) * height);
      // The top byte is not colour; clearing it leaves 0x00RRGGBB values that compare equal for
      // equal colours.
      for (uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
    }
    SelectObject(memory, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

}  // namespace

Picture CaptureClient(HWND window) {
  RECT client = ClientRect(window);
  POINT origin = {0, 0};
  // The client area's top-left corner in screen coordinates, where the capture starts.
  ClientToScreen(window, &origin);
  return CaptureScreenRect(origin.x, origin.y, client.right - client.left,
                           client.bottom - client.top);
}

Picture CaptureScreen() {
  return CaptureScreenRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

bool SaveBmp(const Picture& picture, const std::string& path) {
  if (picture.empty()) return false;
  // Rows of 3 bytes per pixel padded to a multiple of 4; a width of 5 gives 15 bytes, rounded to
  // 16.
  const uint32_t stride = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
  const uint32_t image_size = stride * static_cast<uint32_t>(picture.height);
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + image_size;
  info.biSize = sizeof info;
  info.biWidth = picture.width;
  info.biHeight = picture.height;  // bottom-up, as every viewer expects
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = image_size;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  std::string row(stride, '\0');
  // Rows go out from the bottom one up, matching the positive height; each pixel is written blue,
  // green, red, and the padding bytes stay zero.
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      uint32_t p = picture.At(x, y);
      row[x * 3 + 0] = static_cast<char>(p & 0xFF);
      row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
    bytes += row;
  }
  return WriteFileBytes(path, bytes);
}

std::string ShotFolder() {
  std::string folder = ToWindowsPath(detail::FromEnvironment("ZOLMIR_SHOT_FOLDER"));
  // TempPath ends in a backslash, stripped so JoinPath adds exactly one.
  if (folder.empty()) folder = JoinPath(detail::StripBackslash(TempPath()), "zolmir-e2e-shots");
  detail::MakeFolders(folder);
  return folder;
}

std::string SaveScreenshot(const std::string& name) {
  std::string path = JoinPath(ShotFolder(), name + ".bmp");
  // An empty capture fails SaveBmp, so the caller gets an empty string, not a path.
  return SaveBmp(CaptureScreen(), path) ? path : std::string();
}

std::string SaveWindowShot(HWND window, const std::string& name) {
  std::string path = JoinPath(ShotFolder(), name + ".bmp");
  return SaveBmp(CaptureClient(window), path) ? path : std::string();
}

}  // namespace e2e
