// End-to-end driver: the clipboard's text.
#include "driver_clipboard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "driver_wait.h"

namespace e2e {

namespace {
// The clipboard may be held for a moment by the program under test.
constexpr unsigned kClipboardOpenMs = 1000;

// Polls OpenClipboard with no owner window until it succeeds or kClipboardOpenMs runs out; false
// means another process held the clipboard for that whole time.
bool OpenClipboardRetrying() {
  return WaitUntil([] { return OpenClipboard(nullptr) != FALSE; }, "the clipboard to open", kClipboardOpenMs);
}
}  // namespace

std::optional<std::string> ReadClipboardText() {
  if (!OpenClipboardRetrying()) {
    ADD_FAILURE() << "cannot open the clipboard";
    return std::nullopt;
  }
  std::optional<std::string> text;
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data) {
    const char* bytes = static_cast<const char*>(GlobalLock(data));
    if (bytes) {
      // GlobalSize bounds strnlen, so text with no terminating zero inside the block is not read
      // past its end; otherwise the text stops at the first zero byte.
      SIZE_T limit = GlobalSize(data);
      text = std::string(bytes, strnlen(bytes, limit));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool ClearClipboard() {
  if (!OpenClipboardRetrying()) return false;
  bool ok = EmptyClipboard() != 0;
  CloseClipboard();
  return ok;
}

bool WriteClipboardText(const std::string& text) {
  if (!OpenClipboardRetrying()) return false;
  bool ok = false;
  // EmptyClipboard drops every format of the old contents, so none of them survive beside the new
  // text.
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (memory) {
    char* bytes = static_cast<char*>(GlobalLock(memory));
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    ok = SetClipboardData(CF_TEXT, memory) != nullptr;
    // After a successful SetClipboardData the clipboard owns the memory, so it is freed here only
    // on failure.
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

}  // namespace e2e
