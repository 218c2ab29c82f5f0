// Finding the updater stub beside mkupdate, and reading the version that a stub carries.
#include "own_stub.h"

#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "console.h"
#include "shell/little_endian.h"
#include "updater_file.h"
#include "zolmir_version.h"

namespace {

// A String entry of a version resource: three 16-bit words (its length, the value's length in
// characters with the final zero, its type), the key in UTF-16LE with its zero, padding to four
// bytes, then the value.
constexpr size_t kStringHeaderSize = 6;
// The value starts at the next multiple of four bytes after the header and key, counted from the
// entry's start.
constexpr size_t kStringAlignment = 4;
constexpr char kVersionKey[] = "ProductVersion";
// Longer values are not a version number.
constexpr size_t kMaxVersionCharacters = 64;

// Makes UTF-16LE by following each byte with a zero, the final zero included: "ab" gives
// a,0,b,0,0,0. This is correct only for ASCII text.
std::string WideWithZero(const char* text) {
  std::string wide;
  for (const char* p = text;; ++p) {
    wide += *p;
    wide += '\0';
    if (!*p) break;
  }
  return wide;
}

#ifdef _WIN32
// The longest buffer tried before the path counts as unknown.
constexpr DWORD kMaxModulePath = 32768;

fs::path OwnExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A returned length equal to the buffer size means the path was cut off, so the buffer
    // doubles: 260, 520 and so on up to 32768.
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return fs::path();
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    if (path.size() >= kMaxModulePath) return fs::path();
    path.resize(path.size() * 2);
  }
}
#else
fs::path OwnExecutable() {
  std::error_code code;
  // On Linux, /proc/self/exe is a symlink to the running program; if it cannot be read, the path
  // is empty.
  fs::path path = fs::read_symlink("/proc/self/exe", code);
  return code ? fs::path() : path;
}
#endif

}  // namespace

const char* ToolVersion() { return ZOLMIR_VERSION; }

fs::path StubBesideTool() {
  fs::path own = OwnExecutable();
  // With the tool's own path unknown, the result stays empty.
  if (own.empty()) return own;
  return own.parent_path() / kStubFileName;
}

std::string StubVersion(const std::string& bytes) {
  const std::string key = WideWithZero(kVersionKey);
  // Tries every occurrence of the key, aligned or not; a rejected candidate moves the search one
  // byte on.
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    // The six header bytes must fit before the key.
    if (at < kStringHeaderSize) continue;
    size_t entry = at - kStringHeaderSize;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t entry_length = GetU16(b + entry);
    size_t characters = GetU16(b + entry + 2);
    // Example: "ProductVersion" is 14 characters, and with its zero 30 bytes; 6 + 30 = 36 is
    // already a multiple of 4, so the value starts at entry + 36.
    size_t value = entry + (kStringHeaderSize + key.size() + kStringAlignment - 1) / kStringAlignment * kStringAlignment;
    // characters includes the final zero, so 2 means a single visible character.
    if (characters < 2 || characters > kMaxVersionCharacters) continue;
    // Checked by division, so that value + 2 * characters cannot overflow.
    if (value > bytes.size() || (bytes.size() - value) / 2 < characters) continue;
    // The entry's own length must cover the header, key, padding and value.
    if (entry_length < value - entry + 2 * characters) continue;
    std::string version;
    for (size_t i = 0; i < characters; ++i) {
      uint16_t c = GetU16(b + value + 2 * i);
      if (c == 0) break;
      // Only printable ASCII is accepted; any other character rejects this candidate, and the
      // search goes on.
      if (c < 0x20 || c > 0x7E) {
        version.clear();
        break;
      }
      version += static_cast<char>(c);
    }
    if (!version.empty()) return version;
  }
  return "";
}

// Always returns 0; a missing or bad stub is reported as a line of output, not as a failure.
int RunVersion() {
  Say(std::string("mkupdate ") + ToolVersion());
  fs::path stub = StubBesideTool();
  std::error_code code;
  std::string bytes;
  if (stub.empty() || !fs::exists(stub, code)) {
    Say("stub: no stub beside the tool (" + (stub.empty() ? std::string("its folder is unknown") : ShowPath(stub)) + ")");
    return 0;
  }
  if (!ReadWholeFile(stub, &bytes)) {
    Say("stub: " + ShowPath(stub) + ": cannot be read");
    return 0;
  }
  std::string judged = JudgeStub(bytes);
  if (!judged.empty()) {
    Say("stub: " + ShowPath(stub) + ": not a bare updater stub: " + judged);
    return 0;
  }
  std::string version = StubVersion(bytes);
  Say("stub: " + ShowPath(stub) + " " + (version.empty() ? "(no version)" : version));
  return 0;
}
