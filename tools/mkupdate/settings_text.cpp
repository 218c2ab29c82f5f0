// Converting install.env to what the updater reads. The updater opens it in text mode as code page
// 932: a NUL cuts its line short, a lone CR is no line end (the whole file becomes one line cut
// into 511-byte pieces), and UTF-16 gives it no setting at all. Each of these is mended here or
// named by the maker's line.
#include "settings_text.h"

#include <cstdio>

#include "files.h"
#include "shell/cp932.h"

namespace {

// constexpr char arrays carry a closing NUL, so the mark's length is given separately by
// kBomLength16.
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kUtf16BeBom[] = "\xFE\xFF";
constexpr size_t kBomLength16 = 2;
constexpr char kEndOfFileByte = 0x1A;  // text mode ends the file there
constexpr char kAccepted[] = "code page 932, UTF-8, or UTF-16 with its byte order mark";

// Compares the first `length` bytes. A text shorter than the prefix compares unequal, so a
// one-byte file is never taken for a mark.
bool BeginsWith(const std::string& text, const char* prefix, size_t length) {
  return text.compare(0, length, prefix, length) == 0;
}

// Hex(0xD800, 4) gives "0xD800" and Hex(0x1A, 2) gives "0x1A".
std::string Hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Encodes one code point in 1 to 4 bytes. U+00E9 becomes 0xC3 0xA9: 0xC0 | (0xE9 >> 6), then 0x80
// | (0xE9 & 0x3F).
void AppendUtf8(unsigned code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 after its byte order mark into UTF-8; false with the error filled (its line counted in
// what was converted before it).
bool Utf16ToUtf8(const std::string& raw, bool big_endian, std::string* utf8, SettingsText* text) {
  // Joins two bytes in the file's order. In little-endian, the bytes 41 00 give 0x0041.
  auto unit = [&](size_t at) {
    unsigned first = static_cast<unsigned char>(raw[at]);
    unsigned second = static_cast<unsigned char>(raw[at + 1]);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
  };
  for (size_t at = kBomLength16; at < raw.size(); at += 2) {
    // An odd byte count leaves a last unit with one byte only.
    if (at + 1 >= raw.size()) {
      text->error_line = MakerLineAt(*utf8, utf8->size());
      text->error = "saved as UTF-16 (its byte order mark says so) but its last character is cut short (an odd "
                    "number of bytes)";
      return false;
    }
    unsigned code = unit(at);
    // A high surrogate followed by a low one makes one code point, and the extra unit is skipped.
    // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (code >= 0xD800 && code <= 0xDBFF && at + 3 < raw.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      text->error_line = MakerLineAt(*utf8, utf8->size());
      text->error = "holds a broken UTF-16 character (a lone surrogate " + Hex(code, 4) + ")";
      return false;
    }
    AppendUtf8(code, utf8);
  }
  return true;
}

// Where the first byte that begins no well-formed UTF-8 character stands, or npos.
size_t FirstInvalidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // The lead byte sets the length. Continuation bytes, 0xC0, 0xC1 (overlong two-byte forms) and
    // 0xF5 to 0xFF give 0, which means invalid.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return at;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return at;
    }
    unsigned char second = length > 1 ? static_cast<unsigned char>(text[at + 1]) : 0;
    // These second-byte limits refuse overlong three- and four-byte forms, the surrogates (ED A0
    // to ED BF) and anything above U+10FFFF (F4 90 and up).
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
      return at;
    }
    at += length;
  }
  return std::string::npos;
}

// Where the first byte before `end` that begins no character of code page 932 stands, or npos.
size_t FirstInvalidCp932(const std::string& text, size_t end) {
  // A lead byte needs a trail from 0x40 to 0xFC other than 0x7F. A lead byte just before `end`
  // gets trail 0 and fails. Single bytes 0x80, 0xA0 and 0xFD to 0xFF are refused.
  for (size_t at = 0; at < end; ++at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (IsLeadByte(byte)) {
      unsigned char trail = at + 1 < end ? static_cast<unsigned char>(text[at + 1]) : 0;
      if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return at;
      ++at;
    } else if (byte == 0x80 || byte == 0xA0 || byte >= 0xFD) {
      return at;
    }
  }
  return std::string::npos;
}

// UTF-8 into code page 932; false with the line of the first character code page 932 lacks.
bool Utf8ToCodePage(const std::string& utf8, std::string* cp932, SettingsText* text) {
  // The whole text is tried first. Only on failure is it converted one character at a time to find
  // the first one that fails and its line.
  if (Utf8ToCp932(utf8, cp932)) return true;
  for (size_t at = 0; at < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    // The length comes from the lead byte alone. This relies on `utf8` already being well formed,
    // as both callers check or produce it.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::string character = utf8.substr(at, length);
    std::string ignored;
    if (!Utf8ToCp932(character, &ignored)) {
      text->error_line = MakerLineAt(utf8, at);
      text->error =
          "code page 932 has no character \"" + character + "\"; the updater reads this file in code page 932";
      return false;
    }
    at += length;
  }
  // If every character converts alone but the whole does not, error_line keeps its earlier value.
  text->error = "cannot be converted from UTF-8 to code page 932";
  return false;
}

// Every CR not followed by LF becomes CR LF.
std::string MendLineEnds(const std::string& text) {
  std::string mended;
  mended.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    mended += text[i];
    // A CR at the very end also gets an LF.
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) mended += '\n';
  }
  return mended;
}

bool HasLoneCr(const std::string& text) {
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    if (at + 1 >= text.size() || text[at + 1] != '\n') return true;
  }
  return false;
}

const char* EncodingName(SettingsEncoding encoding) {
  switch (encoding) {
    case SettingsEncoding::kUtf8: return "UTF-8";
    case SettingsEncoding::kUtf16Le: return "UTF-16 LE";
    case SettingsEncoding::kUtf16Be: return "UTF-16 BE";
    case SettingsEncoding::kCp932: break;
  }
  return "code page 932";
}

}  // namespace

int MakerLineAt(const std::string& text, size_t at) {
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

SettingsText ConvertSettingsText(const std::string& raw, bool keep_utf8) {
  SettingsText text;
  std::string bytes;
  // The little-endian mark FF FE is tested first. The big-endian mark is FE FF, so the two cannot
  // both match.
  const bool le = BeginsWith(raw, kUtf16LeBom, kBomLength16);
  if (le || BeginsWith(raw, kUtf16BeBom, kBomLength16)) {
    text.encoding = le ? SettingsEncoding::kUtf16Le : SettingsEncoding::kUtf16Be;
    std::string utf8;
    // On failure, the encoding is already set and the error filled.
    if (!Utf16ToUtf8(raw, !le, &utf8, &text) || !Utf8ToCodePage(utf8, &bytes, &text)) return text;
  } else {
    // Text mode ends the file at 0x1A: nothing after it is read, so nothing after it is judged.
    size_t end = raw.find(kEndOfFileByte);
    if (end == std::string::npos) end = raw.size();
    // A NUL after the 0x1A byte is never read by the updater, so it is not reported.
    size_t nul = raw.find('\0');
    if (nul < end) {
      text.error_line = MakerLineAt(raw, nul);
      text.error = "holds a NUL byte; the updater reads the line only up to it and the file no further than it";
      size_t nuls = 0;
      for (char c : raw) nuls += c == '\0';
      // A quarter or more NUL bytes suggests UTF-16 without a mark. For example, 25 NULs in 100
      // bytes adds the hint.
      if (nuls * 4 >= raw.size()) {
        text.error += " (saved as UTF-16 without a byte order mark? save it in ";
        text.error += kAccepted;
        text.error += ")";
      }
      return text;
    }
    if (LooksLikeUtf8(raw)) {
      text.encoding = SettingsEncoding::kUtf8;
      const bool bom = BeginsWith(raw, kUtf8Bom, sizeof kUtf8Bom - 1);
      // The mark is dropped before checking and converting. With keep_utf8, the raw bytes, mark
      // included, are kept.
      std::string utf8 = bom ? raw.substr(sizeof kUtf8Bom - 1) : raw;
      size_t invalid = FirstInvalidUtf8(utf8);
      if (invalid != std::string::npos) {
        text.error_line = MakerLineAt(utf8, invalid);
        text.error = "begins with the UTF-8 byte order mark, but the byte " +
                     Hex(static_cast<unsigned char>(utf8[invalid]), 2) + " here is not UTF-8";
        return text;
      }
      if (keep_utf8) {
        bytes = raw;
      } else if (!Utf8ToCodePage(utf8, &bytes, &text)) {
        return text;
      }
    } else {
      // Only bytes before 0x1A are judged, as the updater reads no further.
      size_t invalid = FirstInvalidCp932(raw, end);
      if (invalid != std::string::npos) {
        text.error_line = MakerLineAt(raw, invalid);
        text.error = "the byte " + Hex(static_cast<unsigned char>(raw[invalid]), 2) + " (byte " +
                     std::to_string(invalid + 1) + " of the file) is a character of no encoding the updater "
                     "reads; save the file in " + kAccepted;
        return text;
      }
      bytes = raw;
    }
  }
  // UTF-16 is always re-encoded. UTF-8 is re-encoded unless keep_utf8 keeps it. Code page 932
  // passes through unchanged.
  text.recoded = text.encoding != SettingsEncoding::kCp932 && !(text.encoding == SettingsEncoding::kUtf8 && keep_utf8);
  // A U+0000 in UTF-16 or UTF-8 becomes a NUL byte after conversion, so converted text is checked
  // again here. Code page 932 input was checked above.
  if (text.encoding != SettingsEncoding::kCp932 && bytes.find('\0') != std::string::npos) {
    text.error_line = MakerLineAt(bytes, bytes.find('\0'));
    text.error = "holds the character U+0000; the updater reads the line only up to it";
    return text;
  }
  // Line ends are mended last, so every error line above counts lines in the text as the maker
  // wrote it.
  if (HasLoneCr(bytes)) {
    text.cr_line_ends = true;
    bytes = MendLineEnds(bytes);
  }
  text.bytes = bytes;
  return text;
}

// Gives at most two notes, each ending with `where`. A text that was neither re-encoded nor mended
// gives none.
std::vector<std::string> ConversionNotes(const SettingsText& text, const std::string& where) {
  std::vector<std::string> notes;
  if (text.recoded) {
    notes.push_back(std::string("converted from ") + EncodingName(text.encoding) + " to code page 932 " + where);
  }
  if (text.cr_line_ends) {
    notes.push_back("line ends of a CR alone carried as CR LF " + where +
                    " (the updater takes a CR alone for no line end)");
  }
  return notes;
}
