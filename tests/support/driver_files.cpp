// End-to-end driver: files and folders, generated contents and a test's temporary folders.
#include "driver_files.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "driver_internal.h"

namespace e2e {

namespace {

// Generated contents are made, written and hashed in blocks of this size.
constexpr size_t kContentBlock = 1 << 20;

std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "no-test";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') c = '_';
  return name;
}

}  // namespace

// An absolute Unix path is mapped onto Wine's Z: drive, e.g. "/tmp/a/b" becomes "Z:\tmp\a\b";
// relative paths and paths already in Windows form come back unchanged.
std::string ToWindowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  // The loop also ends on a read error, so ferror tells that case from end of file, and a partial
  // read yields nothing.
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return bytes;
}

// A missing fixture adds a gtest failure, and the test then goes on with empty bytes.
std::string FixtureBytes(const std::string& path) {
  std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) ADD_FAILURE() << "cannot read the test data " << path;
  return bytes.value_or("");
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose flushes buffered data, so its failure also counts as a failed write.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

ContentGenerator ZeroContent() {
  return [](uint64_t, char* block, size_t size) { std::memset(block, 0, size); };
}

ContentGenerator NoiseContent(uint64_t seed) {
  return [seed](uint64_t offset, char* block, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      // splitmix64 of the byte's 8-byte word: the same bytes whatever the block boundaries.
      uint64_t z = seed + ((offset + i) >> 3) * 0x9E3779B97F4A7C15ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      // Byte (offset & 7) of the word is taken from the mixed value, lowest byte first, e.g.
      // offset 10 is word 1, byte 2, so it gets bits 16 to 23.
      block[i] = static_cast<char>(z >> (8 * ((offset + i) & 7)));
    }
  };
}

bool WriteGeneratedFile(const std::string& path, uint64_t size, const ContentGenerator& generator) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<char> block(kContentBlock);
  bool ok = true;
  // The last block may be shorter, e.g. a size of 2.5 MiB gives blocks at 0, 1 MiB and 2 MiB of 1
  // MiB, 1 MiB and 0.5 MiB. A size of 0 leaves an empty file. The loop stops after the first
  // failed write.
  for (uint64_t offset = 0; ok && offset < size; offset += block.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
    generator(offset, block.data(), n);
    ok = std::fwrite(block.data(), 1, n, out) == n;
  }
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

void PrintTo(const ContentDigest& digest, std::ostream* out) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(digest.crc));
  *out << digest.size << " bytes, CRC-32 " << crc;
}

std::optional<ContentDigest> DigestOfFile(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return std::nullopt;
  std::vector<char> block(kContentBlock);
  ContentDigest digest;
  // crc32 with a null buffer returns the starting CRC, and each later call carries it on across
  // blocks.
  digest.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
    digest.crc = static_cast<uint32_t>(
        crc32(digest.crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n)));
    digest.size += n;
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return digest;
}

// Gives the digest that DigestOfFile would report for WriteGeneratedFile with the same size and
// generator, without writing a file. It uses the same block size and offsets, so the generator
// gets identical calls.
ContentDigest DigestOfContent(uint64_t size, const ContentGenerator& generator) {
  std::vector<char> block(kContentBlock);
  ContentDigest digest;
  digest.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  for (uint64_t offset = 0; offset < size; offset += block.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
    generator(offset, block.data(), n);
    digest.crc = static_cast<uint32_t>(
        crc32(digest.crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n)));
  }
  digest.size = size;
  return digest;
}

std::optional<uint64_t> FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Reads the last count bytes, or the whole file when it is shorter, e.g. size 10 and count 4 seek
// to 6 and read 4. Write sharing lets it read a file the program under test still holds open for
// writing.
std::optional<std::string> ReadFileTail(const std::string& path, size_t count) {
  std::optional<uint64_t> size = FileSizeOf(path);
  if (!size) return std::nullopt;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, *size));
  std::string bytes(n, '\0');
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(*size - n);
  DWORD got = 0;
  bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
            (n == 0 || ReadFile(file, &bytes[0], static_cast<DWORD>(n), &got, nullptr)) && got == n;
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // Folders get a trailing backslash so that callers can tell them from files. The sorted order
    // keeps results independent of the order the search returns.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "\\";
    names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// Keys are paths below the root, e.g. "sub\" for a folder, with an empty value, and "sub\a.txt"
// for a file, holding its bytes; a file that cannot be read maps to "<unreadable>".
void ReadTree(const std::string& folder, const std::string& prefix,
              std::map<std::string, std::string>* tree) {
  for (const std::string& name : ListFolder(folder)) {
    if (name.back() == '\\') {
      (*tree)[prefix + name] = "";
      // The child's path drops the trailing backslash, while the prefix keeps it, so the child's
      // entries become "sub\a.txt".
      ReadTree(JoinPath(folder, name.substr(0, name.size() - 1)), prefix + name, tree);
    } else {
      (*tree)[prefix + name] = ReadFileBytes(JoinPath(folder, name)).value_or("<unreadable>");
    }
  }
}
}  // namespace

std::map<std::string, std::string> FolderTree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  ReadTree(folder, "", &tree);
  return tree;
}

bool RemoveTree(const std::string& folder) {
  // A missing folder counts as removed. Read-only attributes are cleared before each delete.
  // Results of the inner deletes are ignored, and only the final RemoveDirectoryA reports, which
  // fails if anything was left inside.
  if (!DirExists(folder)) return true;
  for (const std::string& name : ListFolder(folder)) {
    std::string path = JoinPath(folder, name);
    if (name.back() == '\\') {
      RemoveTree(detail::StripBackslash(path));
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
  SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryA(folder.c_str()) != 0;
}

// Builds area\test name\tag, with the area from ZOLMIR_TEST_AREA or else %TEMP%\zolmir-e2e.
// Leftovers from an earlier run are removed first, so the folder starts empty. If creation fails
// it adds a gtest failure but still returns the path.
std::string MakeTempFolder(const std::string& tag) {
  std::string area = ToWindowsPath(detail::FromEnvironment("ZOLMIR_TEST_AREA"));
  if (area.empty()) area = JoinPath(detail::StripBackslash(TempPath()), "zolmir-e2e");
  std::string folder = JoinPath(JoinPath(detail::StripBackslash(area), TestName()), tag);
  RemoveTree(folder);
  if (!detail::MakeFolders(folder)) ADD_FAILURE() << "cannot create the folder " << folder;
  return folder;
}

TempFolders::~TempFolders() {
  // Removes each folder made through Make, ignoring failures.
  for (const std::string& folder : folders_) RemoveTree(folder);
}

std::string TempFolders::Make(const std::string& tag) {
  folders_.push_back(MakeTempFolder(tag));
  return folders_.back();
}

std::string TempPath() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  // A result at or above the buffer size means the buffer was too small, and returning empty
  // avoids a truncated path. The returned path ends in a backslash, which WorkFolders relies on
  // when appending its pattern.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

std::string WindowsDirectory() {
  char buffer[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  return detail::StripBackslash(std::string(buffer, n));
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

// Returns the full paths of folders in the temp folder whose names start with
// TempGPInstallFolder_, sorted.
std::vector<std::string> WorkFolders() {
  std::vector<std::string> folders;
  std::string temp = TempPath();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((temp + "TempGPInstallFolder_*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folders;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(temp + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(folders.begin(), folders.end());
  return folders;
}

::testing::AssertionResult NoNewWorkFolders(const std::vector<std::string>& before) {
  // Passes when every current work folder was already in before. Folders that have vanished since
  // before was taken are ignored.
  std::string left;
  for (const std::string& folder : WorkFolders()) {
    if (std::find(before.begin(), before.end(), folder) == before.end()) left += " " + folder;
  }
  if (left.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "work folders left behind:" << left;
}

std::optional<uint64_t> FileWriteTime(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME written;
  BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

bool SetFileWriteTime(const std::string& path, uint64_t filetime) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(filetime);
  written.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  // The null arguments leave the creation and access times unchanged.
  BOOL ok = SetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  return ok != 0;
}

// For example, ("C:\a", "b") gives "C:\a\b", ("C:\", "b") gives "C:\b", and ("", "b") gives "b".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

namespace detail {

std::string StripBackslash(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

bool MakeFolders(const std::string& path) {
  if (path.empty() || DirExists(path)) return true;
  size_t cut = path.find_last_of('\\');
  // Parents are created first, and cut > 2 stops at the drive root, e.g. "C:\a\b" makes "C:\a" and
  // then "C:\a\b". A failed parent shows up only when the final CreateDirectoryA fails.
  if (cut != std::string::npos && cut > 2) detail::MakeFolders(path.substr(0, cut));
  // The DirExists check accepts a folder that exists even though CreateDirectoryA failed.
  return CreateDirectoryA(path.c_str(), nullptr) || DirExists(path);
}

}  // namespace detail

}  // namespace e2e
