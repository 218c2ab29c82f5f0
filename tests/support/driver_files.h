// End-to-end driver: files and folders (Windows paths, cp932), generated contents and a
// test's temporary folders.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Fills `size` bytes of a generated file's contents, starting at `offset`: large contents are
// made block by block, never held whole, so a 32-bit test program's address space is no limit.
using ContentGenerator = std::function<void(uint64_t offset, char* block, size_t size)>;

// Contents made by a generator: ZeroContent gives zero bytes, NoiseContent incompressible bytes
// that depend only on the seed and the offset.
ContentGenerator ZeroContent();
ContentGenerator NoiseContent(uint64_t seed);

std::optional<std::string> ReadFileBytes(const std::string& path);
// A test's data file: its bytes, or a gtest failure and an empty string when it cannot be read.
std::string FixtureBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Writes `size` bytes made by `generator`, block by block.
bool WriteGeneratedFile(const std::string& path, uint64_t size, const ContentGenerator& generator);

// Size and CRC-32 of some contents, read block by block: how large files are compared.
struct ContentDigest {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const ContentDigest& other) const {
    return size == other.size && crc == other.crc;
  }
};
void PrintTo(const ContentDigest& digest, std::ostream* out);
std::optional<ContentDigest> DigestOfFile(const std::string& path);
ContentDigest DigestOfContent(uint64_t size, const ContentGenerator& generator);
// The file's size, and its last `count` bytes (fewer when the file is shorter).
std::optional<uint64_t> FileSizeOf(const std::string& path);
std::optional<std::string> ReadFileTail(const std::string& path, size_t count);
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
// Names in the folder (no "." and ".."), sorted by bytes; folders end in a backslash.
std::vector<std::string> ListFolder(const std::string& folder);
// Every file below the folder, relative name to bytes, and every folder ("name\") with none.
std::map<std::string, std::string> FolderTree(const std::string& folder);
// A Unix path (of the build) as Wine's Z: drive shows it; other paths as they are.
std::string ToWindowsPath(const std::string& path);
// Deletes a folder and everything in it (read-only attributes cleared first).
bool RemoveTree(const std::string& folder);
// A fresh empty folder for this test: <test area>\<suite>.<test>\<tag>, emptied if it existed.
// The test area is ZOLMIR_TEST_AREA (set by the build), else GetTempPathA()\zolmir-e2e.
std::string MakeTempFolder(const std::string& tag);
// Folders a test makes or takes over, removed with everything in them when it ends.
class TempFolders {
 public:
  TempFolders() = default;
  TempFolders(const TempFolders&) = delete;
  TempFolders& operator=(const TempFolders&) = delete;
  ~TempFolders();
  // A fresh folder MakeTempFolder(tag).
  std::string Make(const std::string& tag);
  // A folder made some other way.
  void Add(const std::string& folder) { folders_.push_back(folder); }

 private:
  std::vector<std::string> folders_;
};
std::string TempPath();          // GetTempPathA, ending in a backslash
std::string WindowsDirectory();  // GetWindowsDirectoryA, no trailing backslash
std::string CurrentDirectory();
// Paths of the updater's work folders ("TempGPInstallFolder_*" under TempPath()) now present.
std::vector<std::string> WorkFolders();
// Success when every work folder present now was present in `before`: the run left none of its
// own behind (a start may meanwhile remove the abandoned folders of earlier runs).
::testing::AssertionResult NoNewWorkFolders(const std::vector<std::string>& before);
// Last-write time (GetFileTime) as a 64-bit FILETIME value; nothing when it cannot be read.
std::optional<uint64_t> FileWriteTime(const std::string& path);
bool SetFileWriteTime(const std::string& path, uint64_t filetime);
// Joins with one backslash.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace e2e
