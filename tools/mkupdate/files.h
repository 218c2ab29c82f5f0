// The file-system layer of mkupdate on std::filesystem: folder walks, files, time stamps and
// the name encodings (code page 932 in the archive, the maker's own names on disk).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// FILETIME counts 100-nanosecond ticks since 1601; Unix time seconds since 1970.
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;
constexpr uint64_t kFiletimeTicksPerSecond = 10000000ULL;

// One file or folder below the packed folder, in walk order (each folder's children sorted,
// a folder followed by what it holds).
struct TreeEntry {
  fs::path local;        // the path on this machine
  std::string shown;     // the path below the packed folder with '\' as the updater writes it, for messages
  std::string leaf;      // the last component, in code page 932 (empty when it has none)
  std::string name;      // the archive name: cp932, '\' between components, folders end in '\'
  bool convertible;      // false when some component cannot be written in code page 932
  bool folder;
  bool regular;          // a plain file or folder that could be looked at (not a device, socket, ...)
  uint64_t size;
  uint64_t filetime;     // last-write time as a FILETIME
};

// A path given on the command line: UTF-8 on both systems (main converts the wide command line).
fs::path PathFromArgument(const char* argument);
// A path for messages, in UTF-8.
std::string ShowPath(const fs::path& path);

// Walks `root`: false with `error` filled when a folder cannot be read.
bool CollectTree(const fs::path& root, std::vector<TreeEntry>* entries, std::string* error);

// The local path of an archive name (cp932 with '\') below `root`: false when the name
// cannot be written in this machine's names.
bool ArchiveNameToPath(const fs::path& root, const std::string& name, fs::path* path);
// An archive name for messages, in UTF-8 (as it is when it is no code page 932).
std::string ShowArchiveName(const std::string& name);

FILE* OpenFile(const fs::path& path, const char* mode);
bool ReadWholeFile(const fs::path& path, std::string* bytes);
bool WriteWholeFile(const fs::path& path, const std::string& bytes);
// The last-write time (a FILETIME) of a file: through the open file that wrote it (its bytes
// flushed first), or by its path when it is closed; false when the system refuses it.
bool SetOpenFileTime(FILE* file, uint64_t filetime);
bool SetLastWriteTime(const fs::path& path, uint64_t filetime);

// Text encodings: true when `text` is valid in the encoding, and the conversions.
bool IsValidUtf8(const std::string& text);
// True when a text file is taken for UTF-8: it has the UTF-8 BOM, or it is valid UTF-8 with a
// byte above 0x7F. Nearly any byte string is valid code page 932 (short UTF-8 texts such as the
// name ゾル included), while code page 932 text with Japanese in it is almost never valid UTF-8.
bool LooksLikeUtf8(const std::string& text);
// The UTF-8 byte order mark.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
bool Utf8ToCp932(const std::string& utf8, std::string* cp932);
bool Cp932ToUtf8(const std::string& cp932, std::string* utf8);
