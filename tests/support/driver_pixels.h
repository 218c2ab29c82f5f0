// End-to-end driver: what the screen shows, as pictures and BMP screenshots.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// 0x00RRGGBB pixels, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool empty() const { return pixels.empty(); }
};
// The window's client area as it is on the screen (the window should be on top).
Picture CaptureClient(HWND window);
// The whole screen.
Picture CaptureScreen();
// A 24-bit BMP file. False when it cannot be written.
bool SaveBmp(const Picture& picture, const std::string& path);
// The whole screen, or one window (client area), as a BMP under ShotFolder() with this name
// (".bmp" is added). Returns the path written, empty on failure.
std::string SaveScreenshot(const std::string& name);
std::string SaveWindowShot(HWND window, const std::string& name);
// ZOLMIR_SHOT_FOLDER (set by the build to <build>/screenshots), else the test temp area.
std::string ShotFolder();

}  // namespace e2e
