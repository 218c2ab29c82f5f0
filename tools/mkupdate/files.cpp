// The file-system layer on std::filesystem. Only the encodings and file times differ between
// Linux (UTF-8 names, iconv) and Windows (wide names converted to code page 932 explicitly,
// so that the system code page never enters).
#include "files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#endif

#include "payload/archive.h"

namespace {

constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;
constexpr uint64_t kFiletimeTicksPerSecond = 10000000ULL;
constexpr unsigned kCodePage932 = 932;

uint64_t UnixToFiletime(int64_t seconds, long nanoseconds) {
  int64_t ticks = seconds * static_cast<int64_t>(kFiletimeTicksPerSecond) + nanoseconds / 100 +
                  static_cast<int64_t>(kUnixEpochAsFiletime);
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

#ifdef _WIN32
bool WideToCodePage(unsigned code_page, const std::wstring& wide, std::string* out) {
  out->clear();
  if (wide.empty()) return true;
  BOOL lossy = FALSE;
  bool strict = code_page != CP_UTF8;
  int size = WideCharToMultiByte(code_page, strict ? WC_NO_BEST_FIT_CHARS : 0, wide.data(),
                                 static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                 strict ? &lossy : nullptr);
  if (size <= 0 || lossy) return false;
  out->resize(static_cast<size_t>(size));
  WideCharToMultiByte(code_page, strict ? WC_NO_BEST_FIT_CHARS : 0, wide.data(),
                      static_cast<int>(wide.size()), &(*out)[0], size, nullptr, nullptr);
  return true;
}
bool CodePageToWide(unsigned code_page, const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  int size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return false;
  wide->resize(static_cast<size_t>(size));
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      &(*wide)[0], size);
  return true;
}
bool Recode(unsigned from, unsigned to, const std::string& text, std::string* out) {
  std::wstring wide;
  return CodePageToWide(from, text, &wide) && WideToCodePage(to, wide, out);
}
bool LeafToCp932(const fs::path& leaf, std::string* cp932) {
  return WideToCodePage(kCodePage932, leaf.native(), cp932);
}
#else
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
bool LeafToCp932(const fs::path& leaf, std::string* cp932) {
  return Recode("UTF-8", "CP932", leaf.native(), cp932);
}
#endif

// Last-write time and kind of one path; the whole seconds and their fraction as the
// platform's file status gives them.
bool StatPath(const fs::path& path, bool* folder, bool* regular, uint64_t* size, uint64_t* filetime) {
#ifdef _WIN32
  struct __stat64 info;
  if (_wstat64(path.c_str(), &info) != 0) return false;
  *filetime = UnixToFiletime(info.st_mtime, 0);
  *regular = true;
#else
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *filetime = UnixToFiletime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  *regular = S_ISDIR(info.st_mode) || S_ISREG(info.st_mode);
#endif
  *folder = (info.st_mode & S_IFMT) == S_IFDIR;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// Children sort by their names as this machine spells them (cp932 on Windows, where that is
// what the system code page gave before).
std::string SortKey(const fs::path& leaf) {
#ifdef _WIN32
  std::string cp932;
  return LeafToCp932(leaf, &cp932) ? cp932 : ShowPath(leaf);
#else
  return leaf.native();
#endif
}

bool CollectFolder(const fs::path& folder, const std::string& prefix, const std::string& shown_prefix,
                   bool convertible, std::vector<TreeEntry>* entries, std::string* error) {
  std::error_code code;
  std::vector<std::pair<std::string, fs::path>> children;
  fs::directory_iterator it(folder, code);
  if (code) {
    *error = ShowPath(folder) + ": cannot read the folder";
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) break;
    children.emplace_back(SortKey(it->path().filename()), it->path());
  }
  if (code) {
    *error = ShowPath(folder) + ": cannot read the folder";
    return false;
  }
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    TreeEntry entry;
    entry.local = child.second;
    entry.shown = shown_prefix + ShowPath(child.second.filename());
    entry.convertible = convertible && LeafToCp932(child.second.filename(), &entry.leaf);
    // A name Windows keeps for a device (CON.dat) cannot be looked at there: the check
    // reports it with the other names rather than ending the walk.
    if (!StatPath(entry.local, &entry.folder, &entry.regular, &entry.size, &entry.filetime)) {
      entry.folder = false;
      entry.regular = false;
      entry.size = 0;
      entry.filetime = 0;
    }
    entry.name = prefix + entry.leaf + (entry.folder ? "\\" : "");
    entries->push_back(entry);
    if (entry.folder && !CollectFolder(entry.local, entry.name, entry.shown + "/", entry.convertible,
                                       entries, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

fs::path PathFromArgument(const char* argument) {
#ifdef _WIN32
  // main hands every argument on as UTF-8, taken from the wide command line.
  std::wstring wide;
  if (CodePageToWide(CP_UTF8, argument, &wide)) return fs::path(wide);
#endif
  return fs::path(argument);
}

std::string ShowPath(const fs::path& path) {
#ifdef _WIN32
  std::string text;
  if (WideToCodePage(CP_ACP, path.native(), &text)) return text;
  return path.string();
#else
  return path.native();
#endif
}

bool CollectTree(const fs::path& root, std::vector<TreeEntry>* entries, std::string* error) {
  return CollectFolder(root, "", "", true, entries, error);
}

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
#ifdef _WIN32
  std::wstring wide;
  if (!CodePageToWide(kCodePage932, cp932, &wide)) return false;
  *path = root / fs::path(wide);
#else
  std::string local;
  if (!Recode("CP932", "UTF-8", cp932, &local)) return false;
  *path = root / fs::path(local);
#endif
  return true;
}

std::string ShowArchiveName(const std::string& name) {
#ifdef _WIN32
  return name;
#else
  std::string local;
  return Recode("CP932", "UTF-8", name, &local) ? local : name;
#endif
}

FILE* OpenFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return fopen(path.c_str(), mode);
#endif
}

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
  return fclose(file) == 0 && ok;
}

void SetLastWriteTime(const fs::path& path, uint64_t filetime) {
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME time{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
#else
  int64_t ticks = static_cast<int64_t>(filetime) - static_cast<int64_t>(kUnixEpochAsFiletime);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ticks / static_cast<int64_t>(kFiletimeTicksPerSecond));
  times[1].tv_nsec = static_cast<long>(ticks % static_cast<int64_t>(kFiletimeTicksPerSecond)) * 100;
  if (times[1].tv_nsec < 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1000000000L;
  }
  utimensat(AT_FDCWD, path.c_str(), times, 0);
#endif
}

bool IsValidUtf8(const std::string& text) {
  std::string ignored;
#ifdef _WIN32
  std::wstring wide;
  return CodePageToWide(CP_UTF8, text, &wide);
#else
  return Recode("UTF-8", "UTF-16LE", text, &ignored);
#endif
}

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) {
#ifdef _WIN32
  return Recode(CP_UTF8, kCodePage932, utf8, cp932);
#else
  return Recode("UTF-8", "CP932", utf8, cp932);
#endif
}

bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) {
#ifdef _WIN32
  return Recode(kCodePage932, CP_UTF8, cp932, utf8);
#else
  return Recode("CP932", "UTF-8", cp932, utf8);
#endif
}
