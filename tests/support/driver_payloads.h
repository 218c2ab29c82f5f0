// End-to-end driver: payloads and the updaters that carry them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver_files.h"

namespace e2e {

// 2004-04-01 12:00:00 UTC as a FILETIME: the time stamp of payload files unless a test picks one.
constexpr uint64_t kDefaultFileTime = 0x01C417E0DBBE2000ull;

struct PayloadEntry {
  enum Kind { kFile, kFolder, kRaw, kGenerated } kind;
  std::string name;    // cp932, backslashes; folders end in one backslash
  std::string bytes;   // file contents (kFile) or the exact stored bytes (kRaw)
  uint64_t filetime;
  int32_t file_size;   // kRaw only
  int32_t stored_size; // kRaw only
  uint64_t generated_size;      // kGenerated only
  ContentGenerator generator;   // kGenerated only
};

// The archive to append, in entry order.
struct Payload {
  std::vector<PayloadEntry> entries;
  bool truncated = false;  // trailer only, no end marker
  int level = 6;           // compression level

  Payload& AddFile(const std::string& name, const std::string& bytes,
                   uint64_t filetime = kDefaultFileTime);
  // A file of `size` bytes made by `generator`, streamed into the archive.
  Payload& AddGeneratedFile(const std::string& name, uint64_t size, ContentGenerator generator,
                            uint64_t filetime = kDefaultFileTime);
  Payload& AddFolder(const std::string& name);
  // A delta entry that rebuilds `new_file` from each of `olds` (the makers' tool's own maker).
  Payload& AddDelta(const std::string& name, const std::vector<std::string>& olds, const std::string& new_file,
                    uint64_t filetime = kDefaultFileTime);
  // An entry written exactly as given (sizes and stored bytes), for damaged payloads.
  Payload& AddRaw(const std::string& name, int32_t file_size, int32_t stored_size,
                  const std::string& bytes, uint64_t filetime = kDefaultFileTime);
  // Writes the trailer without the end marker.
  Payload& TruncateBeforeEndMarker();
};

// The settings file and the menu picture, the two entries every updater that reaches its menu
// carries first.
Payload MenuPayload(const std::string& settings, const std::string& picture);
// The same with the usual menu picture.
Payload MenuPayload(const std::string& settings);

// Pictures for the menu: a file of the image tests' data (tests/image/data), the usual menu
// picture (a TS01 picture made by the converter), and the smallest picture the menu accepts
// (1 x 1 TC00). A file that cannot be read gives a gtest failure and an empty string.
std::string TestImage(const std::string& file_name);
std::string MenuPicture();
std::string TinyPicture();

// The bare updater (ZOLMIR_UPDATA_EXE, a Windows path), empty when the test was built without.
std::string BareUpdaterPath();
// Copies the bare updater into a fresh folder MakeTempFolder(name) and appends the payload.
// Returns the new executable's path; on failure an empty string and a gtest failure.
std::string BuildUpdater(const Payload& payload, const std::string& name);
// The same for any executable: copy `bare_exe` as `exe_name` into a fresh folder, append.
std::string BuildExecutable(const std::string& bare_exe, const Payload& payload,
                            const std::string& name, const std::string& exe_name = "Updata.exe");

}  // namespace e2e
