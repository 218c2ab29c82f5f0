// Delta entries inside an archive: the reader of file and folder entries refuses them as
// damage, the reader with deltas takes them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "archive_fixture.h"
#include "payload/delta.h"
#include "payload/delta_maker.h"
#include "payload/extract_core.h"

namespace {

// Gives the same bytes for the same seed, so every run builds the same old and new files. Each
// draw is shifted right by 7, and the cast keeps only the low 8 bits of what remains.
std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() >> 7);
  return bytes;
}

// A delta of `new_file` from `old_file`, and the output of applying it.
std::string DeltaData(const std::string& old_file, const std::string& new_file) {
  // The base record names the old file by its size and SHA-256. A reader matches a file against
  // these two values before it applies the stream.
  DeltaBaseStream base;
  base.size = old_file.size();
  Sha256Digest(old_file.data(), old_file.size(), base.hash);
  DeltaStreamStats stats;
  // The stats are gathered but never checked here. EXPECT_TRUE reports a failed build without
  // stopping, so the data is still built from whatever stream came out.
  EXPECT_TRUE(MakeDeltaStream(DeltaBytes{reinterpret_cast<const unsigned char*>(old_file.data()), old_file.size()},
                              DeltaBytes{reinterpret_cast<const unsigned char*>(new_file.data()), new_file.size()}, 9,
                              1, &base.stream, &stats));
  unsigned char hash[kSha256Size];
  Sha256Digest(new_file.data(), new_file.size(), hash);
  std::vector<unsigned char> data;
  // Wraps the single base with the new file's size and hash into the bytes an entry stores.
  EXPECT_TRUE(BuildDeltaData({base}, new_file.size(), hash, &data));
  return std::string(data.begin(), data.end());
}

// Context shared by the delta hooks below: `base` is what read_base reads, and `bytes` collects
// what write_output is given.
struct Output {
  const std::string* base;
  std::string bytes;
};

}  // namespace

namespace {

// A delta entry in an archive: the reader of file and folder entries stops at it as at damage,
// never misreads it; the reader with deltas takes it and its data follows the time stamp.
TEST(DeltaEntry, TodaysReaderRefusesItAndTheDeltaReaderTakesIt) {
  // The new file is the old one plus 4 bytes, so the delta is mostly one long copy.
  std::string old_file = Random(200000, 21);
  std::string new_file = old_file + "more";
  std::string data = DeltaData(old_file, new_file);
  std::string archive = fixture::BuildArchive([&](ArchiveWriter* writer) {
    // after.txt follows the delta so the test can later prove that applying stops exactly at the
    // next entry's header.
    ASSERT_EQ(AddDeltaEntry(writer, "data\\big.arc", data.data(), data.size(), 0x01D0000000000000ull), 0);
    ASSERT_EQ(AddFileEntry(writer, "after.txt", "x", 1, 0), 0);
  });

  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  EntryHeader header;
  // The plain reader reports BadSize at the delta's header and reads nothing past it.
  EXPECT_EQ(ReadEntryHeader(&source, &header), HeaderResult::BadSize);

  fixture::Target target;
  // Reading consumes the source, so it is rebuilt from the archive's start before each reader.
  source = MakeMemorySource(&memory, archive.data(), archive.size());
  ExtractReport report;
  // The delta is the first entry, so extraction stops before any file is opened. No partial output
  // is left in the target.
  EXPECT_NE(ExtractArchive(&source, target.Folder(), ExtractMode::Full, &target.hooks, &report), 0);
  EXPECT_EQ(report.status, ExtractStatus::BadSize);
  EXPECT_TRUE(target.opened.empty());

  source = MakeMemorySource(&memory, archive.data(), archive.size());
  // Only the delta-aware reader accepts the same header as an entry.
  ASSERT_EQ(ReadEntryHeaderWithDeltas(&source, &header), HeaderResult::Entry);
  EXPECT_TRUE(IsDeltaEntry(header));
  EXPECT_EQ(header.stored_size, static_cast<int32_t>(data.size()));
  // Moves past the time stamp, so the source now sits at the first byte of the delta data.
  source.skip(source.context, kTimeStampSize);
  Output output{&old_file, ""};
  DeltaHooks hooks{};
  hooks.context = &output;
  // Allocations go straight to malloc and free and are not counted here.
  hooks.alloc = [](void*, size_t size) { return malloc(size); };
  hooks.release = [](void*, void* block) { free(block); };
  // `offset` is compared first so that `base->size() - offset` cannot wrap below zero. Any read
  // reaching past the base's end fails with -1.
  hooks.read_base = [](void* c, uint64_t offset, void* buffer, size_t size) -> int {
    const std::string* base = static_cast<Output*>(c)->base;
    if (offset > base->size() || size > base->size() - offset) return -1;
    memcpy(buffer, base->data() + offset, size);
    return 0;
  };
  // Returning the full size tells the applier that every byte was written.
  hooks.write_output = [](void* c, const void* data, size_t size) -> size_t {
    static_cast<Output*>(c)->bytes.append(static_cast<const char*>(data), size);
    return size;
  };
  DeltaHeader delta;
  // The header reader is bounded by the entry's stored size, so it cannot read into after.txt.
  ASSERT_EQ(ReadDeltaHeader(&source, static_cast<uint64_t>(header.stored_size), &delta), DeltaStatus::Done);
  // Index 0 is the only base this entry holds.
  ASSERT_EQ(ApplyDelta(&source, &delta, 0, &hooks), DeltaStatus::Done);
  EXPECT_TRUE(output.bytes == new_file);
  // Finding after.txt here shows that header reading and applying together consumed exactly
  // `stored_size` bytes.
  ASSERT_EQ(ReadEntryHeaderWithDeltas(&source, &header), HeaderResult::Entry);
  EXPECT_STREQ(header.name, "after.txt");
}

// Start-up reads only the configuration files: it passes a delta entry over, even one whose
// name looks like a configuration file, and reads those after it.
TEST(DeltaEntry, StartUpPassesItOver) {
  // The new file is the old one plus one byte; only the entry kind matters in this test.
  std::string old_file = Random(50000, 5);
  std::string data = DeltaData(old_file, old_file + "x");
  std::string archive = fixture::BuildArchive([&](ArchiveWriter* writer) {
    // 12 is the length of "TITLEBAR\tT\r\n": eight letters, a tab, a T, then CR and LF.
    ASSERT_EQ(AddFileEntry(writer, "install.env", "TITLEBAR\tT\r\n", 12, 0), 0);
    ASSERT_EQ(AddDeltaEntry(writer, "notes.txt", data.data(), data.size(), 0), 0);
    ASSERT_EQ(AddFileEntry(writer, "readme.txt", "read me", 7, 0), 0);
  });
  fixture::Target target;
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  ExtractReport report;
  // A failure prints the extraction status as text.
  ASSERT_EQ(ExtractArchive(&source, target.Folder(), ExtractMode::ConfigOnly, &target.hooks, &report), 0)
      << DescribeExtractStatus(report.status);
  // Two files are counted, install.env and readme.txt; the delta entry named notes.txt is not
  // counted.
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(fixture::ReadFile(target.Path("readme.txt")), "read me");
  EXPECT_FALSE(fixture::Exists(target.Path("notes.txt")));
}

// One header shape, with what the plain reader and the delta-aware reader each return for it.
struct KindCase {
  const char* label;
  int32_t file_size;
  int32_t stored_size;
  HeaderResult today;
  HeaderResult with_deltas;
};

// Only -2 is a delta; every other negative size stays damage for both readers.
TEST(DeltaEntry, OnlyMinusTwoMarksADelta) {
  // A size of -2 is accepted only with stored data. With 0 stored bytes both readers refuse it,
  // while a folder (-1) takes 0 stored bytes.
  const KindCase cases[] = {
      {"delta", -2, 100, HeaderResult::BadSize, HeaderResult::Entry},
      {"delta without data", -2, 0, HeaderResult::BadSize, HeaderResult::BadSize},
      {"minus three", -3, 100, HeaderResult::BadSize, HeaderResult::BadSize},
      {"most negative", INT32_MIN, 100, HeaderResult::BadSize, HeaderResult::BadSize},
      {"file", 5, 100, HeaderResult::Entry, HeaderResult::Entry},
      {"folder", -1, 0, HeaderResult::Entry, HeaderResult::Entry},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Explicit lengths keep the terminating NUL in the name bytes. A folder's name ends in a
    // backslash.
    std::string name = c.file_size == -1 ? std::string("d\\\0", 3) : std::string("a\0", 2);
    std::string bytes = fixture::Header(name, c.file_size, c.stored_size);
    MemorySource memory;
    ArchiveSource source = MakeMemorySource(&memory, bytes.data(), bytes.size());
    EntryHeader header;
    EXPECT_EQ(ReadEntryHeader(&source, &header), c.today);
    // The second reader starts again from the header's first byte.
    source = MakeMemorySource(&memory, bytes.data(), bytes.size());
    EXPECT_EQ(ReadEntryHeaderWithDeltas(&source, &header), c.with_deltas);
  }
}

}  // namespace
