// End-to-end driver: the clipboard's text (cp932).
#pragma once
#include <optional>
#include <string>

namespace e2e {

// CF_TEXT contents as cp932 bytes; nothing when the clipboard holds no text.
std::optional<std::string> ReadClipboardText();
bool ClearClipboard();
// Puts text on the clipboard (for tests that check it is replaced).
bool WriteClipboardText(const std::string& text);

}  // namespace e2e
