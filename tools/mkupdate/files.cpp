// The file-system layer on std::filesystem. The walk, the archive names and whole-file reads are
// shared; only the primitives in the one platform section below differ: Linux names are UTF-8
// (iconv), Windows names are wide and converted to code page 932 explicitly, so that the system
// code page never enters.
#include "files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "console.h"
#include "payload/archive.h"

namespace {

// Converts Unix seconds plus nanoseconds into 100-ns ticks since 1601. For example, 1 s and 500 ns
// gives 10000000 + 5 + kUnixEpochAsFiletime. Anything earlier than 1601 comes out negative and is
// clamped to 0, because a FILETIME is unsigned.
uint64_t UnixToFiletime(int64_t seconds, long nanoseconds) {
  int64_t ticks = seconds * static_cast<int64_t>(kFiletimeTicksPerSecond) + nanoseconds / 100 +
                  static_cast<int64_t>(kUnixEpochAsFiletime);
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

}  // namespace

// ---- platform primitives ----

#ifdef _WIN32
#include <io.h>
#include <windows.h>

namespace {

constexpr unsigned kCodePage932 = 932;

// Uses the usual two-pass WideCharToMultiByte: first it asks for the size, then it converts into a
// buffer of exactly that size. Empty input succeeds with empty output.
bool WideToCodePage(unsigned code_page, const std::wstring& wide, std::string* out) {
  out->clear();
  if (wide.empty()) return true;
  // For code page 932 the conversion is strict. WC_NO_BEST_FIT_CHARS plus the used-default flag
  // make a character with no exact cp932 form fail instead of turning into a look-alike or '?'.
  // The API accepts neither of these for CP_UTF8, so UTF-8 is converted without them.
  bool strict = code_page != CP_UTF8;
  BOOL lossy = FALSE;
  DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  int size = WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, strict ? &lossy : nullptr);
  if (size <= 0 || lossy) return false;
  out->resize(static_cast<size_t>(size));
  WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), &(*out)[0], size, nullptr,
                      nullptr);
  return true;
}

// MB_ERR_INVALID_CHARS makes a malformed byte sequence return size 0, so the function fails
// instead of inserting replacement characters. IsValidUtf8 relies on this.
bool CodePageToWide(unsigned code_page, const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  int size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0);
  if (size <= 0) return false;
  wide->resize(static_cast<size_t>(size));
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &(*wide)[0],
                      size);
  return true;
}

// Windows has no direct conversion between two multibyte code pages, so the text passes through
// UTF-16. Either step failing fails the whole conversion.
bool Recode(unsigned from, unsigned to, const std::string& text, std::string* out) {
  std::wstring wide;
  return CodePageToWide(from, text, &wide) && WideToCodePage(to, wide, out);
}

bool NativeToCp932(const fs::path& leaf, std::string* cp932) {
  return WideToCodePage(kCodePage932, leaf.native(), cp932);
}

bool Cp932ToNative(const std::string& cp932, fs::path* path) {
  std::wstring wide;
  if (!CodePageToWide(kCodePage932, cp932, &wide)) return false;
  *path = fs::path(wide);
  return true;
}

// Whole seconds, as the Windows build has always stamped its entries.
bool StatPath(const fs::path& path, bool* folder, bool* regular, uint64_t* size, uint64_t* filetime) {
  struct __stat64 info;
  // When _wstat64 cannot look at the path, the function returns false and leaves every output
  // untouched; CollectFolder then fills them with zeros.
  if (_wstat64(path.c_str(), &info) != 0) return false;
  *filetime = UnixToFiletime(info.st_mtime, 0);
  *regular = true;
  *folder = (info.st_mode & S_IFMT) == S_IFDIR;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// Children sort by their code page 932 names, as the system code page sorted them before.
std::string SortKey(const fs::path& leaf) {
  // If a name cannot be written in cp932, it sorts by its UTF-8 form instead, so the walk still
  // orders it.
  std::string cp932;
  return NativeToCp932(leaf, &cp932) ? cp932 : ShowPath(leaf);
}

}  // namespace

fs::path PathFromArgument(const char* argument) {
  // main hands every argument on as UTF-8, taken from the wide command line.
  std::wstring wide;
  // An argument that is not valid UTF-8 falls back to the narrow constructor, which reads it in
  // the system code page.
  return CodePageToWide(CP_UTF8, argument, &wide) ? fs::path(wide) : fs::path(argument);
}

std::string ShowPath(const fs::path& path) {
  std::string text;
  // Wide names that cannot become UTF-8 fall back to path::string().
  return WideToCodePage(CP_UTF8, path.native(), &text) ? text : path.string();
}

std::string ShowArchiveName(const std::string& name) {
  std::string utf8;
  return Recode(kCodePage932, CP_UTF8, name, &utf8) ? utf8 : name;
}

// The mode string is widened byte by byte, which is enough for the ASCII modes such as "rb" and
// "wb".
FILE* OpenFile(const fs::path& path, const char* mode) {
  std::wstring wide_mode(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

bool SetOpenFileTime(FILE* file, uint64_t filetime) {
  // Every byte reaches the file first, so that closing it leaves the time as set.
  if (fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return false;
  // FILETIME splits the 64-bit count into a low and a high 32-bit half. For example, 0x1_00000002
  // becomes {2, 1}.
  FILETIME time{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
  // Passing null for creation and access times leaves those unchanged; only the last-write time is
  // set.
  return SetFileTime(handle, nullptr, nullptr, &time) != 0;
}

bool SetLastWriteTime(const fs::path& path, uint64_t filetime) {
  // Shared as the C runtime shares its own opens, so that no reader of the file stops it.
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME time{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
  bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
  CloseHandle(file);
  return set;
}

bool IsValidUtf8(const std::string& text) {
  std::wstring wide;
  return CodePageToWide(CP_UTF8, text, &wide);
}

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) { return Recode(CP_UTF8, kCodePage932, utf8, cp932); }
bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) { return Recode(kCodePage932, CP_UTF8, cp932, utf8); }

#else
#include <fcntl.h>
#include <iconv.h>

namespace {

// Converts with a single iconv call into a buffer of four bytes per input byte plus 16, which is
// enough for these conversions. The call fails if iconv reports an error, including a full buffer,
// or if any input is left unconverted. On failure `out` keeps whatever it held before.
bool Recode(const char* from, const char* to, const std::string& text, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* dst = &buffer[0];
  size_t out_left = buffer.size();
  size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || in_left != 0) return false;
  out->assign(buffer.data(), static_cast<size_t>(dst - buffer.data()));
  return true;
}

// On Linux, names are taken as UTF-8 bytes.
bool NativeToCp932(const fs::path& leaf, std::string* cp932) { return Recode("UTF-8", "CP932", leaf.native(), cp932); }

bool Cp932ToNative(const std::string& cp932, fs::path* path) {
  std::string local;
  if (!Recode("CP932", "UTF-8", cp932, &local)) return false;
  *path = fs::path(local);
  return true;
}

// Keeps nanoseconds, unlike the Windows build. An entry counts as regular only when it is a folder
// or a plain file, so sockets, devices and FIFOs are marked not regular.
bool StatPath(const fs::path& path, bool* folder, bool* regular, uint64_t* size, uint64_t* filetime) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *filetime = UnixToFiletime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  *regular = S_ISDIR(info.st_mode) || S_ISREG(info.st_mode);
  *folder = S_ISDIR(info.st_mode);
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// Children sort by their raw UTF-8 bytes.
std::string SortKey(const fs::path& leaf) { return leaf.native(); }

}  // namespace

fs::path PathFromArgument(const char* argument) { return fs::path(argument); }

std::string ShowPath(const fs::path& path) { return path.native(); }

std::string ShowArchiveName(const std::string& name) {
  std::string local;
  return Recode("CP932", "UTF-8", name, &local) ? local : name;
}

FILE* OpenFile(const fs::path& path, const char* mode) { return fopen(path.c_str(), mode); }

namespace {
// Builds the futimens/utimensat pair. times[0] is UTIME_OMIT, which leaves the access time alone.
// For a time before 1970, the truncating division gives a negative remainder, which is moved into
// the seconds. For example, 5 ticks before 1970 gives tv_sec 0 and tv_nsec -500, which becomes
// tv_sec -1 and tv_nsec 999999500.
void FiletimeToTimes(uint64_t filetime, struct timespec times[2]) {
  int64_t ticks = static_cast<int64_t>(filetime) - static_cast<int64_t>(kUnixEpochAsFiletime);
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ticks / static_cast<int64_t>(kFiletimeTicksPerSecond));
  times[1].tv_nsec = static_cast<long>(ticks % static_cast<int64_t>(kFiletimeTicksPerSecond)) * 100;
  if (times[1].tv_nsec < 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1000000000L;
  }
}
}  // namespace

bool SetOpenFileTime(FILE* file, uint64_t filetime) {
  // Every byte reaches the file first, so that closing it leaves the time as set.
  if (fflush(file) != 0) return false;
  struct timespec times[2];
  FiletimeToTimes(filetime, times);
  return futimens(fileno(file), times) == 0;
}

bool SetLastWriteTime(const fs::path& path, uint64_t filetime) {
  struct timespec times[2];
  FiletimeToTimes(filetime, times);
  // Flag 0 follows symbolic links, so the target's time is set.
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool IsValidUtf8(const std::string& text) {
  std::string ignored;
  // Converting into UTF-16LE and discarding the result is only a validity test: iconv rejects
  // malformed UTF-8.
  return Recode("UTF-8", "UTF-16LE", text, &ignored);
}

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) { return Recode("UTF-8", "CP932", utf8, cp932); }
bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) { return Recode("CP932", "UTF-8", cp932, utf8); }

#endif

// ---- shared ----

namespace {

// Reads all of a folder's children before sorting them by (sort key, path), then emits each child
// followed at once by that child's whole subtree (depth first). `prefix` and `shown_prefix` carry
// the parent's archive and display paths. Once one component cannot be written in cp932,
// `convertible` stays false for everything below it; NativeToCp932 is then never called and `leaf`
// stays empty. The function stops at the first folder it cannot read.
bool CollectFolder(const fs::path& folder, const std::string& prefix, const std::string& shown_prefix,
                   bool convertible, std::vector<TreeEntry>* entries, std::string* error) {
  std::error_code code;
  std::vector<std::pair<std::string, fs::path>> children;
  fs::directory_iterator it(folder, code);
  // increment(code) reports errors through `code` rather than by throwing, so a failure partway
  // through also ends the loop and is reported below.
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    children.emplace_back(SortKey(it->path().filename()), it->path());
  }
  if (code) {
    *error = ShowPath(folder) + ": cannot read the folder: " + ReasonOf(code);
    return false;
  }
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    TreeEntry entry;
    entry.local = child.second;
    entry.shown = shown_prefix + ShowPath(child.second.filename());
    entry.convertible = convertible && NativeToCp932(child.second.filename(), &entry.leaf);
    // A name Windows keeps for a device (CON.dat) cannot be looked at there: the check
    // reports it with the other names rather than ending the walk.
    if (!StatPath(entry.local, &entry.folder, &entry.regular, &entry.size, &entry.filetime)) {
      entry.folder = false;
      entry.regular = false;
      entry.size = 0;
      entry.filetime = 0;
    }
    // For example, folder "data" becomes "data\", and its file "a.bin" becomes "data\a.bin". The
    // trailing '\' is what marks a folder in the archive.
    entry.name = prefix + entry.leaf + (entry.folder ? "\\" : "");
    entries->push_back(entry);
    if (entry.folder && !CollectFolder(entry.local, entry.name, entry.shown + "\\", entry.convertible, entries, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool CollectTree(const fs::path& root, std::vector<TreeEntry>* entries, std::string* error) {
  return CollectFolder(root, "", "", true, entries, error);
}

// Turns each '\' separator into '/', which std::filesystem accepts on both systems. It copies both
// bytes of a cp932 double-byte character untouched, so a trail byte equal to '\' is never taken
// for a separator. For example, "data\a.bin" becomes root/"data/a.bin". A lead byte in the last
// position is copied as a single byte.
bool ArchiveNameToPath(const fs::path& root, const std::string& name, fs::path* path) {
  std::string cp932;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(byte) && i + 1 < name.size()) {
      cp932 += name[i++];
      cp932 += name[i];
    } else {
      cp932 += name[i] == '\\' ? '/' : name[i];
    }
  }
  fs::path relative;
  if (!Cp932ToNative(cp932, &relative)) return false;
  *path = root / relative;
  return true;
}

// Reads in 16 KiB chunks until fread returns 0. A read error is told apart from end of file with
// ferror. If the file cannot be opened, `bytes` is left as it was.
bool ReadWholeFile(const fs::path& path, std::string* bytes) {
  FILE* file = OpenFile(path, "rb");
  if (!file) return false;
  bytes->clear();
  char buffer[1 << 14];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, got);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

bool WriteWholeFile(const fs::path& path, const std::string& bytes) {
  FILE* file = OpenFile(path, "wb");
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes the last buffered bytes, so its result is needed as well as fwrite's count.
  return fclose(file) == 0 && ok;
}

// Text with no byte at or above 0x80, including empty text, returns false unless it starts with
// the BOM. Such text reads the same in both encodings.
bool LooksLikeUtf8(const std::string& text) {
  if (text.compare(0, sizeof kUtf8Bom - 1, kUtf8Bom) == 0) return true;
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && IsValidUtf8(text);
}
