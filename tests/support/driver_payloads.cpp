// End-to-end driver: payloads, written after a copy of the bare updater.
#include "driver_payloads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "driver_files.h"
#include "payload/archive_writer.h"
#include "payload/delta_maker.h"

#ifndef ZOLMIR_UPDATA_EXE
// Without the build's definition the path is empty, which BuildUpdater turns into a gtest failure
// instead of a compile error.
#define ZOLMIR_UPDATA_EXE ""
#endif
#ifndef ZOLMIR_TEST_IMAGES
// Empty when the build gives no image folder, so TestImage then asks for "/" plus the name, which
// FixtureBytes reports as a failure.
#define ZOLMIR_TEST_IMAGES ""
#endif

namespace e2e {

namespace {

// The writer compresses from a stream, so generated contents pass through a file of their own
// beside the updater, removed again once packed.
int AddGeneratedEntry(ArchiveWriter* writer, const PayloadEntry& entry, const std::string& spill) {
  // The error text goes into the writer so BuildExecutable's failure message can show why the
  // entry was not added.
  if (!WriteGeneratedFile(spill, entry.generated_size, entry.generator)) {
    std::snprintf(writer->error, sizeof writer->error, "cannot write %s", spill.c_str());
    return -1;
  }
  FILE* in = std::fopen(spill.c_str(), "rb");
  int r = -1;
  if (in) {
    r = AddFileEntryFromStream(writer, entry.name.c_str(), in, entry.generated_size,
                               entry.filetime);
    std::fclose(in);
  }
  // Reached whether packing succeeded or not, so the spill file does not outlive the entry.
  DeleteFileA(spill.c_str());
  return r;
}

}  // namespace

Payload& Payload::AddFile(const std::string& name, const std::string& bytes, uint64_t filetime) {
  // Fields follow PayloadEntry's declaration order: kind, name, bytes, filetime, file_size,
  // stored_size, generated_size, generator; the sizes only matter for kRaw and kGenerated.
  entries.push_back({PayloadEntry::kFile, name, bytes, filetime, 0, 0, 0, nullptr});
  return *this;
}

Payload& Payload::AddGeneratedFile(const std::string& name, uint64_t size,
                                   ContentGenerator generator, uint64_t filetime) {
  // Contents are not held here; the generator is moved in and run only when BuildExecutable packs
  // the entry.
  entries.push_back(
      {PayloadEntry::kGenerated, name, std::string(), filetime, 0, 0, size, std::move(generator)});
  return *this;
}

Payload& Payload::AddFolder(const std::string& name) {
  // The -1 file size is stored as given; BuildExecutable passes only the name to AddFolderEntry.
  entries.push_back({PayloadEntry::kFolder, name, std::string(), 0, -1, 0, 0, nullptr});
  return *this;
}

Payload& Payload::AddDelta(const std::string& name, const std::vector<std::string>& olds,
                           const std::string& new_file, uint64_t filetime) {
  // One base per old file, each carrying that file's size, SHA-256 hash and a delta stream from it
  // to the new file; with two olds the entry can rebuild the new file from either.
  std::vector<DeltaBaseStream> bases;
  const DeltaBytes made{reinterpret_cast<const unsigned char*>(new_file.data()), new_file.size()};
  for (const std::string& old_file : olds) {
    DeltaBaseStream base;
    base.size = old_file.size();
    Sha256Digest(old_file.data(), old_file.size(), base.hash);
    DeltaStreamStats stats;
    const DeltaBytes from{reinterpret_cast<const unsigned char*>(old_file.data()), old_file.size()};
    // A failing maker marks the test failed but still adds the base, so the payload is built and
    // the run goes on.
    if (!MakeDeltaStream(from, made, 9, 2, &base.stream, &stats)) ADD_FAILURE() << "no delta for " << name;
    bases.push_back(std::move(base));
  }
  unsigned char hash[kSha256Size];
  Sha256Digest(new_file.data(), new_file.size(), hash);
  std::vector<unsigned char> data;
  // The data combines every base with the new file's size and hash, then goes in as a raw entry
  // whose file size is kDeltaFileSize and whose stored size is the data's length.
  if (!BuildDeltaData(bases, new_file.size(), hash, &data)) ADD_FAILURE() << "no delta data for " << name;
  return AddRaw(name, kDeltaFileSize, static_cast<int32_t>(data.size()), std::string(data.begin(), data.end()),
                filetime);
}

Payload& Payload::AddRaw(const std::string& name, int32_t file_size, int32_t stored_size,
                         const std::string& bytes, uint64_t filetime) {
  entries.push_back(
      {PayloadEntry::kRaw, name, bytes, filetime, file_size, stored_size, 0, nullptr});
  return *this;
}

Payload& Payload::TruncateBeforeEndMarker() {
  // Only marks the payload; BuildExecutable reads the flag when it finishes the archive.
  truncated = true;
  return *this;
}

std::string BareUpdaterPath() { return ToWindowsPath(ZOLMIR_UPDATA_EXE); }

Payload MenuPayload(const std::string& settings, const std::string& picture) {
  Payload payload;
  payload.AddFile("install.env", settings).AddFile("insttscr.rct", picture);
  return payload;
}

Payload MenuPayload(const std::string& settings) { return MenuPayload(settings, MenuPicture()); }

std::string TestImage(const std::string& file_name) {
  return FixtureBytes(std::string(ZOLMIR_TEST_IMAGES) + "/" + file_name);
}

std::string MenuPicture() { return TestImage("menu_ts01.rct"); }

std::string TinyPicture() {
  std::string bytes("\x98\x5A\x92\x9A" "TC00", 8);
  const unsigned char numbers[] = {1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0x20, 0x40, 0x60};
  bytes.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  return bytes;
}

std::string BuildUpdater(const Payload& payload, const std::string& name) {
  std::string bare = BareUpdaterPath();
  if (bare.empty()) {
    ADD_FAILURE() << "this test was built without the updater's path";
    return std::string();
  }
  return BuildExecutable(bare, payload, name);
}

std::string BuildExecutable(const std::string& bare_exe, const Payload& payload,
                            const std::string& name, const std::string& exe_name) {
  // The folder is emptied if it existed, so a rebuilt executable never mixes with an earlier run's
  // files.
  std::string folder = MakeTempFolder(name);
  std::string exe = JoinPath(folder, exe_name);
  std::optional<std::string> image = ReadFileBytes(ToWindowsPath(bare_exe));
  if (!image) {
    ADD_FAILURE() << "cannot read the bare executable " << bare_exe;
    return std::string();
  }
  FILE* out = std::fopen(exe.c_str(), "wb");
  if (!out) {
    ADD_FAILURE() << "cannot create " << exe;
    return std::string();
  }
  // The archive follows the bare image's bytes in the same file, so the executable carries its
  // payload at its end.
  bool ok = std::fwrite(image->data(), 1, image->size(), out) == image->size();
  ArchiveWriter writer = {};
  if (ok && BeginArchive(&writer, out, payload.level) != 0) ok = false;
  for (const PayloadEntry& entry : payload.entries) {
    // Entries are written in order and the first failure stops the loop, leaving writer.error to
    // describe it.
    if (!ok) break;
    int r = 0;
    switch (entry.kind) {
      case PayloadEntry::kFile:
        r = AddFileEntry(&writer, entry.name.c_str(), entry.bytes.data(), entry.bytes.size(),
                         entry.filetime);
        break;
      case PayloadEntry::kFolder:
        r = AddFolderEntry(&writer, entry.name.c_str());
        break;
      case PayloadEntry::kRaw:
        r = AddRawEntry(&writer, entry.name.c_str(), entry.file_size, entry.stored_size,
                        entry.filetime, entry.bytes.data(), entry.bytes.size());
        break;
      case PayloadEntry::kGenerated:
        // The spill file is named after the executable with ".src" appended, e.g. Updata.exe.src
        // in the same folder.
        r = AddGeneratedEntry(&writer, entry, exe + ".src");
        break;
    }
    ok = r == 0;
  }
  // A truncated payload gets the trailer without the end marker, for tests of damaged archives.
  if (ok) ok = (payload.truncated ? WriteTrailerOnly(&writer) : FinishArchive(&writer)) == 0;
  // Closing flushes buffered writes, so a close error also fails the build.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    ADD_FAILURE() << "cannot write the payload into " << exe << ": " << writer.error;
    return std::string();
  }
  return exe;
}

}  // namespace e2e
