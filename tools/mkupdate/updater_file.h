// Built updaters and bare stubs as files: the payload behind the trailer, and the stub test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "files.h"
#include "payload/archive.h"
#include "payload/archive_bounds.h"

struct UpdaterFile {
  FILE* file;
  FileSource bounded;
  uint64_t end;      // where the trailer starts
  uint64_t offset;   // the archive's first byte
  bool signed_file;  // the trailer stands before a signature's certificate table
};

// Opens an updater and positions a source at its archive, found by the same rule as the
// updater's own (signed or not); false when it carries none.
bool OpenUpdater(const fs::path& path, UpdaterFile* updater, ArchiveSource* source);

// Why the file at `path` gives no payload to read, for list, verify and extract: no such file,
// a bare updater, a download cut short (with the bytes missing when they can be told), ...
std::string DescribeMissingPayload(const fs::path& path);

// Empty when `bytes` are a bare updater stub of this project: a PE32 GUI image for i386 (or the
// PE32+ image of the 64-bit test build) that holds the menu dialog and ends where its image
// ends (no payload yet), or with nothing after it but the marker of a stub that applies delta
// entries. Otherwise what it is.
std::string JudgeStub(const std::string& bytes);

// True when the stub `bytes` carries the marker of an updater that applies delta entries.
bool StubAppliesDeltas(const std::string& bytes);
