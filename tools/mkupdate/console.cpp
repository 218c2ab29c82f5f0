// The tool's one writer of lines. Texts are UTF-8 inside the tool; only here do they meet the
// terminal: a Windows console takes them as wide text, a pipe or file on Windows gets code page
// 932 (as every other byte the tool writes there), a Linux stream gets UTF-8 (a terminal whose
// locale names another character set gets that one).
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "files.h"
#include "tool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#endif

namespace {

bool g_quiet = false;
// A progress line stands on a terminal's standard error without its end: the next line
// written there first clears it.
size_t g_progress_width = 0;
// Lines come from the main thread and from the one that handles Ctrl-C.
std::mutex g_lines;

FILE* StreamFile(Stream stream) { return stream == Stream::kOut ? stdout : stderr; }

uint32_t CodePoint(const std::string& one) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(one.data());
  switch (one.size()) {
    case 1: return b[0];
    case 2: return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    case 3: return (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    default: return (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
  }
}

size_t SequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

#ifdef _WIN32
HANDLE StreamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::wstring Wide(const std::string& text) {
  UINT code_page = IsValidUtf8(text) ? CP_UTF8 : 932;
  int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
  if (size > 0) MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

// Raw text on the stream: wide on a console, code page 932 bytes elsewhere.
void Put(Stream stream, const std::string& text) {
  HANDLE handle = StreamHandle(stream);
  DWORD mode;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    fflush(StreamFile(stream));
    std::wstring wide = Wide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  fputs(ToCp932Shown(text).c_str(), StreamFile(stream));
  fflush(StreamFile(stream));
}
#else
// The character set of the maker's terminal when its locale names one other than UTF-8 (and
// other than plain ASCII, which says nothing about the terminal); empty otherwise.
const std::string& TerminalCharset() {
  static const std::string charset = [] {
    const char* current = setlocale(LC_CTYPE, nullptr);
    std::string saved = current ? current : "C";
    std::string name = setlocale(LC_CTYPE, "") ? nl_langinfo(CODESET) : "UTF-8";
    setlocale(LC_CTYPE, saved.c_str());
    return name == "UTF-8" || name == "ANSI_X3.4-1968" ? std::string() : name;
  }();
  return charset;
}

// UTF-8 in the terminal's character set; what it cannot hold stays as it is.
std::string ToTerminal(const std::string& utf8) {
  iconv_t cd = iconv_open(TerminalCharset().c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* dst = &out[0];
  size_t out_left = out.size();
  size_t result = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1) || in_left != 0) return utf8;
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

void Put(Stream stream, const std::string& text) {
  std::string utf8;
  const std::string& shown = IsValidUtf8(text) || !Cp932ToUtf8(text, &utf8) ? text : utf8;
  const bool recoded = !TerminalCharset().empty() && isatty(fileno(StreamFile(stream)));
  fputs(recoded ? ToTerminal(shown).c_str() : shown.c_str(), StreamFile(stream));
  fflush(StreamFile(stream));
}
#endif

void ClearProgress() {
  if (g_progress_width == 0) return;
  Put(Stream::kErr, "\r" + std::string(g_progress_width, ' ') + "\r");
  g_progress_width = 0;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

void WriteLine(Stream stream, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lines);
  ClearProgress();
  Put(stream, text + "\n");
}

void Say(const std::string& text) { WriteLine(Stream::kOut, text); }

void Note(const std::string& text) {
  if (!g_quiet) WriteLine(Stream::kErr, text);
}

int Fail(const std::string& text) {
  WriteLine(Stream::kErr, "mkupdate: " + text);
  return kExitFailure;
}

void SetQuiet(bool quiet) { g_quiet = quiet; }
bool IsQuiet() { return g_quiet; }

bool IsTerminal(Stream stream) {
#ifdef _WIN32
  DWORD mode;
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
#else
  return isatty(fileno(StreamFile(stream))) != 0;
#endif
}

void ShowProgress(const std::string& text) {
  if (g_quiet || !IsTerminal(Stream::kErr)) return;
  std::lock_guard<std::mutex> hold(g_lines);
  std::string line = "\r" + text;
  if (text.size() < g_progress_width) line += std::string(g_progress_width - text.size(), ' ');
  Put(Stream::kErr, line);
  g_progress_width = text.size() > g_progress_width ? text.size() : g_progress_width;
}

void EndProgress() {
  std::lock_guard<std::mutex> hold(g_lines);
  ClearProgress();
}

std::string ToCp932Shown(const std::string& text) {
  std::string whole;
  if (!IsValidUtf8(text)) return text;
  if (Utf8ToCp932(text, &whole)) return whole;
  std::string shown;
  for (size_t i = 0; i < text.size();) {
    size_t length = SequenceLength(static_cast<unsigned char>(text[i]));
    std::string one = text.substr(i, length), cp932;
    if (Utf8ToCp932(one, &cp932)) {
      shown += cp932;
    } else {
      char name[16];
      snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(CodePoint(one)));
      shown += name;
    }
    i += length;
  }
  return shown;
}

std::string SystemReason(int error) { return Trimmed(std::generic_category().message(error)); }

#ifdef _WIN32
namespace {
std::string WindowsReason(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0 && text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    utf8.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], size, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  utf8 = Trimmed(utf8);
  return utf8.empty() ? "system error " + std::to_string(error) : utf8;
}
}  // namespace

std::string LastSystemReason() { return WindowsReason(GetLastError()); }

std::string ReasonOf(const std::error_code& code) {
  return code.category() == std::system_category() ? WindowsReason(static_cast<DWORD>(code.value()))
                                                   : Trimmed(code.message());
}
#else
std::string LastSystemReason() { return SystemReason(errno); }
std::string ReasonOf(const std::error_code& code) { return Trimmed(code.message()); }
#endif
