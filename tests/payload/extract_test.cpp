// Unit tests of the extraction walk: both modes, progress, damage that must leave old files whole,
// and the two blocks each entry takes and gives back on every path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "payload/archive.h"
#include "payload/extract_core.h"

namespace {

using fixture::BuildArchive;
using fixture::Target;

// A fixed time stamp for the entries; tests add 1 and 2 to it so that each file's stamp can be
// told apart in target.times.
constexpr uint64_t kStamp = 0x01C417E0DBBE2000ull;

// Builds size bytes that are the same on every call, since x restarts at 12345. Indexes divisible
// by 3 take the top byte of x, and the others take a letter that changes every 7 bytes: index 1
// gives 'a' and index 8 gives 'b'. A third of the data is therefore pseudo-random.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned 32-bit arithmetic wraps modulo 2^32, so the step is well defined for any size.
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(i % 3 == 0 ? (x >> 24) : 'a' + (i / 7) % 26);
  }
  return data;
}

// A memory source that counts the bytes handed out.
struct CountingSource {
  // Backing state for inner; the walk reads through inner, so delivered sees every byte read.
  MemorySource memory;
  uint64_t delivered = 0;
  // inner is the plain memory source. source is what the walk is given, with this object as its
  // context, so a CountingSource must stay where it was built for as long as source is used.
  ArchiveSource inner;
  ArchiveSource source;
  explicit CountingSource(const std::string& bytes) {
    inner = MakeMemorySource(&memory, bytes.data(), bytes.size());
    source = ArchiveSource{this, Read, Skip};
  }
  // Forwards to inner and adds only the count actually returned, so a short read at the end of the
  // bytes adds only what was got.
  static size_t Read(void* context, void* buffer, size_t size) {
    CountingSource* self = static_cast<CountingSource*>(context);
    size_t got = self->inner.read(self->inner.context, buffer, size);
    self->delivered += got;
    return got;
  }
  // Forwards without touching delivered, so bytes passed over by a skip never count as read; the
  // ConfigOnly test relies on this to tell seeking from reading.
  static void Skip(void* context, uint64_t count) {
    CountingSource* self = static_cast<CountingSource*>(context);
    self->inner.skip(self->inner.context, count);
  }
};

// A target whose block hooks count what is handed out and given back, and can refuse one request.
struct CountedTarget : Target {
  int refuse_at = -1;  // the request (from 0) that gets no memory; -1 for none
  int requests = 0;
  int strays = 0;  // releases of blocks that were not live: given back twice or never handed out
  // Largest number of blocks live at once, updated after each handout.
  size_t peak_live = 0;
  // Blocks handed out and not yet given back; empty at the end means nothing was kept.
  std::set<void*> live;
  // The requested size of every call, refused ones included.
  std::vector<size_t> sizes;
  // Only alloc and release are replaced; every other hook stays as Target set it.
  CountedTarget() {
    hooks.alloc = Alloc;
    hooks.release = Release;
  }
  // The hook context is read as a Target* and then downcast; converting the void* straight to
  // CountedTarget* would be right only if the context held the derived object's address.
  static CountedTarget* Of(void* context) { return static_cast<CountedTarget*>(static_cast<Target*>(context)); }
  static void* Alloc(void* context, size_t size) {
    CountedTarget* self = Of(context);
    self->sizes.push_back(size);
    // Compared before the increment: with refuse_at 1 the first request gets memory and the second
    // gets nullptr. A refused request still counts in requests and sizes but never enters live.
    if (self->requests++ == self->refuse_at) return nullptr;
    void* block = malloc(size);
    self->live.insert(block);
    self->peak_live = std::max(self->peak_live, self->live.size());
    return block;
  }
  static void Release(void* context, void* block) {
    CountedTarget* self = Of(context);
    // erase returns 1 only for a live block, so a second release of one block, or a release of one
    // never handed out, is counted instead of freed twice.
    if (self->live.erase(block) == 1) {
      free(block);
    } else {
      ++self->strays;
    }
  }
};

using fixture::LabelAsName;

// Runs the walk over archive from memory into the target's folder with the target's hooks. It
// returns what ExtractArchive returns, which the tests expect to be 0 on success and -1 on
// failure.
int Extract(const std::string& archive, Target& target, ExtractMode mode, ExtractReport* report) {
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  return ExtractArchive(&source, target.Folder(), mode, &target.hooks, report);
}

// Looks only at the direct entries of folder for a name containing "~zp", the suffix of the
// temporary an entry is written to (see the "a.bin.~zp" check below); subfolders need their own
// call.
bool HasTemporaryFile(const std::string& folder) {
  for (const std::string& name : fixture::List(folder)) {
    if (name.find("~zp") != std::string::npos) return true;
  }
  return false;
}

TEST(FullExtraction, WritesEveryEntryWithItsTimeStamp) {
  std::string big = Pattern(300000);
  std::string archive = BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "install.env", "KEY 1\n", 6, kStamp);
    AddFolderEntry(w, "data\\");
    AddFileEntry(w, "data\\a.bin", big.data(), big.size(), kStamp + 1);
    AddFileEntry(w, "empty.txt", "", 0, kStamp + 2);
  });
  Target target;
  // The old file is longer than the new one, so the exact match below shows that no tail of the
  // old content is left.
  fixture::WriteFile(target.Path("install.env"), "an older, longer settings file");
  ExtractReport report;
  ASSERT_EQ(Extract(archive, target, ExtractMode::Full, &report), 0) << DescribeExtractStatus(report.status);
  // The folder entry counts in folders, not files, so four entries give 3 and 1.
  EXPECT_EQ(report.files, 3u);
  EXPECT_EQ(report.folders, 1u);
  EXPECT_EQ(fixture::ReadFile(target.Path("install.env")), "KEY 1\n");
  EXPECT_EQ(fixture::ReadFile(target.Path("data/a.bin")), big);
  EXPECT_EQ(fixture::ReadFile(target.Path("empty.txt")), "");
  EXPECT_FALSE(HasTemporaryFile(target.root));
  EXPECT_FALSE(HasTemporaryFile(target.Path("data")));
  // The time stamp goes on the finished temporary file, before it replaces the target.
  ASSERT_EQ(target.times.size(), 3u);
  // times holds one pair per file in entry order and the folder adds none, so index 1 is
  // data\a.bin, named by its temporary path with backslashes under root.
  EXPECT_EQ(target.times[1].first, target.root + "\\data\\a.bin.~zp");
  EXPECT_EQ(target.times[1].second, kStamp + 1);
  EXPECT_EQ(target.times[2].second, kStamp + 2);
  // begun holds the size announced as each file starts; the empty file's size is 0.
  EXPECT_EQ(target.begun[2].second, 0);
}

TEST(FullExtraction, ProgressCountsBlocksAndConsumedBytes) {
  std::string big = Pattern(300000);
  std::string archive = BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "a.bin", big.data(), big.size(), kStamp);
  });
  // Reads the stored size of the only entry from its header in the built archive; the
  // consumed-byte total below needs it.
  uint32_t stored = GetU32(reinterpret_cast<const unsigned char*>(archive.data()) + 2 + 6 + 4);
  Target target;
  ExtractReport report;
  ASSERT_EQ(Extract(archive, target, ExtractMode::Full, &report), 0);
  ASSERT_EQ(target.begun.size(), 1u);
  EXPECT_EQ(target.begun[0].second, 300000);
  // Two full blocks, then the partial last one: per-file positions 1, 2 and 300000 / 128 KiB.
  ASSERT_EQ(target.progress.size(), 3u);
  EXPECT_EQ(target.progress[0].first, 1u);
  EXPECT_EQ(target.progress[1].first, 2u);
  // 300000 = 2 × 131072 + 37856, so the partial third block leaves the count of whole blocks at 2.
  EXPECT_EQ(target.progress[2].first, 2u);
  // The walk consumes the name's 6 bytes ("a.bin" with its zero), the fixed header fields, the
  // time stamp and the stored data. The last report must show all of it in progress units.
  uint64_t total = 6 + kHeaderOverhead + kTimeStampSize + stored;
  EXPECT_EQ(target.progress[2].second, ProgressUnits(total));
  // Consumed progress never goes down between reports.
  EXPECT_LE(target.progress[0].second, target.progress[1].second);
  // pumps equals the number of progress reports here.
  EXPECT_EQ(target.pumps, 3);
}

TEST(ConfigOnly, PicksConfigurationNamesAndStopsAtANestedFolder) {
  std::string arc = Pattern(400000);
  std::string archive = BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "README.TXT", "readme", 6, kStamp);
    AddFileEntry(w, "update.arc", arc.data(), arc.size(), kStamp);
    AddFileEntry(w, "notes.txt.bak", "notes", 5, kStamp);
    AddFileEntry(w, "Install.Env", "env", 3, kStamp);
    // A top-level folder alone does not end the walk; picture.bin after it is still passed over as
    // no configuration name.
    AddFolderEntry(w, "data\\");
    AddFileEntry(w, "picture.bin", "p", 1, kStamp);
    // A folder inside a folder ends the ConfigOnly walk, so later.txt below is never written even
    // though it sits at the top level.
    AddFolderEntry(w, "data\\bgm\\");
    AddFileEntry(w, "later.txt", "late", 4, kStamp);
  });
  Target target;
  CountingSource counting(archive);
  ExtractReport report;
  // The counting source goes straight to ExtractArchive instead of through Extract, so the bytes
  // read can be counted.
  ASSERT_EQ(ExtractArchive(&counting.source, target.Folder(), ExtractMode::ConfigOnly, &target.hooks, &report), 0);
  EXPECT_EQ(fixture::List(target.root), (std::vector<std::string>{"Install.Env", "README.TXT", "notes.txt.bak"}));
  // No folder is made in this mode, not even data\.
  EXPECT_TRUE(target.folders.empty());
  // update.arc was passed over by seeking: far fewer bytes read than its data holds.
  EXPECT_LT(counting.delivered, 1000u);
}

TEST(ConfigOnly, TextFilesInsideFoldersArePassedOver) {
  std::string archive = BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "install.env", "env", 3, kStamp);
    AddFolderEntry(w, "data\\");
    AddFileEntry(w, "data\\script.txt", "script", 6, kStamp);
    AddFileEntry(w, "data\\\x83\x5C.txt", "trail", 5, kStamp);  // a trail byte 0x5C is no separator
    AddFileEntry(w, "later.txt", "late", 4, kStamp);
  });
  Target target;
  ExtractReport report;
  EXPECT_EQ(Extract(archive, target, ExtractMode::ConfigOnly, &report), 0);
  EXPECT_EQ(fixture::List(target.root), (std::vector<std::string>{"install.env", "later.txt"}));
  EXPECT_TRUE(target.folders.empty());
}

TEST(ConfigName, OnlyTopLevelFilesWithTheNames) {
  // Each row pairs a name with whether IsConfigName must accept it. data\install.env shows that a
  // name inside a folder is refused even when its last part would qualify.
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"install.env", true},    {"README.TXT", true},       {"insttscr.rct", true},
      {"update.arc", false},    {"data\\script.txt", false}, {"data\\install.env", false},
      {"\x83\x5C.txt", true},  // the only backslash is a trail byte
  };
  // Streaming c.name labels a failing expectation with its row.
  for (const auto& c : cases) EXPECT_EQ(IsConfigName(c.name), c.expected) << c.name;
}

TEST(Extraction, EmptyArchiveAndExistingFolder) {
  Target target;
  ExtractReport report;
  // An archive with no entries succeeds and creates nothing.
  EXPECT_EQ(Extract(BuildArchive([](ArchiveWriter*) {}), target, ExtractMode::Full, &report), 0);
  EXPECT_TRUE(fixture::List(target.root).empty());
  // "data\" appears twice, so making a folder that already exists must not fail the walk; target
  // is reused from the empty run.
  std::string archive = BuildArchive([](ArchiveWriter* w) {
    AddFolderEntry(w, "data\\");
    AddFolderEntry(w, "data\\");
    AddFileEntry(w, "data\\x", "x", 1, kStamp);
  });
  EXPECT_EQ(Extract(archive, target, ExtractMode::Full, &report), 0);
  EXPECT_EQ(fixture::ReadFile(target.Path("data/x")), "x");
}

// A good first entry, then "victim.dat" damaged in one way, over an old victim.dat.
struct DamageCase {
  const char* label;
  std::string (*make)();
  ExtractStatus expected;
  // Given to the target's write_budget. It is -1 in every row except disk full, which passes
  // 150000, fewer than the 200000 bytes victim.dat holds.
  long write_budget;
};
// Test lists and failure messages name the row.
void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.label; }

// 200000 bytes of Pattern shared by every damage row, built once at namespace scope.
const std::string kData = Pattern(200000);

// The second entry's header gets file_size and the stored length as given, so rows can make them
// disagree with the stream. finish goes to BuildArchive, and the rows that cut the archive short
// pass false.
std::string WithVictim(const char* name, int32_t file_size, const std::string& stored, bool finish = true) {
  return BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "first.txt", "first", 5, kStamp);
    AddRawEntry(w, name, file_size, static_cast<int32_t>(stored.size()), kStamp, stored.data(), stored.size());
  }, finish);
}

// Each row keeps first.txt good and spoils only the second entry, so first.txt must extract and
// the old victim.dat must survive.
const DamageCase kDamage[] = {
    {"wrong Adler-32", [] { return WithVictim("victim.dat", 200000, fixture::BadAdlerStream(kData)); },
     ExtractStatus::DamagedData, -1},
    {"stored data ends before the stream",
     [] {
       std::string s = fixture::ZlibStream(kData);
       // The header's stored length matches the half it stores, so the stream itself ends early
       // rather than the archive.
       return WithVictim("victim.dat", 200000, s.substr(0, s.size() / 2));
     },
     ExtractStatus::DamagedData, -1},
    {"archive truncated inside the data",
     [] {
       std::string a = WithVictim("victim.dat", 200000, fixture::ZlibStream(kData), false);
       // A third of kData is pseudo-random, so its stream is far longer than 500 bytes and the cut
       // lands inside victim.dat's data.
       return a.substr(0, a.size() - 500);
     },
     ExtractStatus::DamagedData, -1},
    {"file size larger than the stream", [] { return WithVictim("victim.dat", 200001, fixture::ZlibStream(kData)); },
     ExtractStatus::DamagedData, -1},
    {"file size smaller than the stream", [] { return WithVictim("victim.dat", 1000, fixture::ZlibStream(kData)); },
     ExtractStatus::DamagedData, -1},
    {"bytes after the stream end", [] { return WithVictim("victim.dat", 200000, fixture::ZlibStream(kData) + "xx"); },
     ExtractStatus::DamagedData, -1},
    {"disk full", [] { return WithVictim("victim.dat", 200000, fixture::ZlibStream(kData)); },
     ExtractStatus::OutputFailed, 150000},
    {"traversal name", [] { return WithVictim("..\\victim.dat", 200000, fixture::ZlibStream(kData)); },
     ExtractStatus::BadName, -1},
    {"drive name", [] { return WithVictim("C:victim.dat", 200000, fixture::ZlibStream(kData)); },
     ExtractStatus::BadName, -1},
    {"name over 260 bytes",
     [] { return WithVictim((std::string(300, 'v')).c_str(), 200000, fixture::ZlibStream(kData)); },
     ExtractStatus::BadName, -1},
    {"truncated before the end marker", [] {
       // Only first.txt and no end marker, so the walk runs out while looking for the next header.
       return BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "first.txt", "first", 5, kStamp); }, false);
     }, ExtractStatus::ShortHeader, -1},
};

// Parameterised over kDamage; each row runs both TEST_P bodies below.
class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, FailsAndLeavesTheOldFileWhole) {
  const DamageCase& c = GetParam();
  Target target;
  // The old content is what every row must leave in place.
  fixture::WriteFile(target.Path("victim.dat"), "OLD");
  target.write_budget = c.write_budget;
  // The parent of root, found at its last '/', is where a traversal name would land. Its state is
  // compared with the state before the run rather than assumed absent.
  std::string parent = target.root.substr(0, target.root.rfind('/'));
  bool outside_before = fixture::Exists(parent + "/victim.dat");
  ExtractReport report;
  EXPECT_EQ(Extract(c.make(), target, ExtractMode::Full, &report), -1) << c.label;
  EXPECT_EQ(report.status, c.expected) << c.label << ": " << DescribeExtractStatus(report.status);
  // first.txt comes before the damage, so it stays extracted after the failure.
  EXPECT_EQ(fixture::ReadFile(target.Path("first.txt")), "first");
  EXPECT_EQ(fixture::ReadFile(target.Path("victim.dat")), "OLD") << c.label;
  EXPECT_FALSE(HasTemporaryFile(target.root)) << c.label;
  EXPECT_EQ(fixture::Exists(parent + "/victim.dat"), outside_before);
  // The exact listing shows that nothing else was left behind, such as a temporary under another
  // name.
  EXPECT_EQ(fixture::List(target.root), (std::vector<std::string>{"first.txt", "victim.dat"}));
}

// A stream that goes on past the size its header promised is stopped before a byte beyond
// that size reaches the disk, not only judged at its end.
TEST(Extract, NeverWritesPastThePromisedSize) {
  // 1000 is below one block, 131072 is exactly one 128 KiB block, and 150000 falls inside the
  // second block. The stop must therefore hold before, at and within a block boundary.
  for (int32_t promised : {1000, 131072, 150000}) {
    Target target;
    ExtractReport report;
    EXPECT_EQ(Extract(WithVictim("victim.dat", promised, fixture::ZlibStream(kData)), target,
                      ExtractMode::Full, &report), -1);
    EXPECT_EQ(report.status, ExtractStatus::DamagedData) << promised;
    EXPECT_LE(target.largest_output, static_cast<uint64_t>(promised)) << promised;
  }
}

// A failing entry gives its blocks back like a finished one: none outlives the walk.
TEST_P(Damage, GivesBackEveryBlock) {
  const DamageCase& c = GetParam();
  CountedTarget target;
  // The same budget as in the other Damage test, so disk full fails the same way here.
  target.write_budget = c.write_budget;
  ExtractReport report;
  EXPECT_EQ(Extract(c.make(), target, ExtractMode::Full, &report), -1) << c.label;
  EXPECT_GE(target.requests, 2) << c.label;  // first.txt was inflated
  // live is empty and there are no strays, so every block handed out came back exactly once.
  EXPECT_TRUE(target.live.empty()) << c.label;
  EXPECT_EQ(target.strays, 0) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, testing::ValuesIn(kDamage),
                         LabelAsName<DamageCase>);

TEST(Extraction, BadNameIsRefusedBeforeItsFolderIsMade) {
  std::string archive = BuildArchive([](ArchiveWriter* w) { AddRawEntry(w, "..\\up\\", -1, 0, 0, nullptr, 0); });
  Target target;
  ExtractReport report;
  EXPECT_EQ(Extract(archive, target, ExtractMode::Full, &report), -1);
  EXPECT_EQ(report.status, ExtractStatus::BadName);
  EXPECT_TRUE(target.folders.empty());
}

TEST(Extraction, DestinationPathOverTheLimitOpensNothing) {
  // The 258-byte name passes the name check, but joined to the target folder it makes a path over
  // the limit. The walk reports PathTooLong without opening a file.
  std::string name(259 - 1 - 0, 'n');
  std::string archive = BuildArchive([&](ArchiveWriter* w) { AddFileEntry(w, name.c_str(), "x", 1, kStamp); });
  Target target;
  ExtractReport report;
  EXPECT_EQ(Extract(archive, target, ExtractMode::Full, &report), -1);
  EXPECT_EQ(report.status, ExtractStatus::PathTooLong);
  EXPECT_TRUE(target.opened.empty());
}

TEST(Extraction, NoMemoryOpensNothing) {
  std::string archive = BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "a", "x", 1, kStamp); });
  Target target;
  // The target refuses memory, and the check on opened shows that blocks are requested before any
  // output is opened.
  target.no_memory = true;
  ExtractReport report;
  EXPECT_EQ(Extract(archive, target, ExtractMode::Full, &report), -1);
  EXPECT_EQ(report.status, ExtractStatus::NoMemory);
  EXPECT_TRUE(target.opened.empty());
}

TEST(Extraction, EachEntryTakesTwoBlocksAndGivesThemBack) {
  std::string big = Pattern(300000);
  std::string archive = BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "a.bin", big.data(), big.size(), kStamp);
    AddFolderEntry(w, "data\\");
    AddFileEntry(w, "data\\empty.txt", "", 0, kStamp);
    AddFileEntry(w, "b.txt", "b", 1, kStamp);
  });
  CountedTarget target;
  ExtractReport report;
  ASSERT_EQ(Extract(archive, target, ExtractMode::Full, &report), 0) << DescribeExtractStatus(report.status);
  // Three files at two blocks each give 6. The folder takes none, and even the empty file takes
  // its two.
  EXPECT_EQ(target.requests, 6);
  // Every request is for kBlockSize, whatever the file's size.
  EXPECT_EQ(target.sizes, std::vector<size_t>(6, kBlockSize));
  // At most two blocks are live at once, so an entry gives back both before the next entry takes
  // any.
  EXPECT_EQ(target.peak_live, 2u);
  EXPECT_TRUE(target.live.empty());
  EXPECT_EQ(target.strays, 0);
}

// Failures of one entry that the damage table does not reach, each of which must give the blocks back.
struct ReleaseCase {
  const char* label;
  std::string (*make)();
  // prepare, when set, shapes the target folder before the walk; refuse_at is copied into
  // CountedTarget.
  void (*prepare)(const Target& target);
  int refuse_at;
  ExtractStatus expected;
};
// Test lists and failure messages name the row.
void PrintTo(const ReleaseCase& row, std::ostream* out) { *out << row.label; }

// An archive with one file of the given name holding the single byte "x".
std::string OneFile(const char* name) {
  return BuildArchive([&](ArchiveWriter* w) { AddFileEntry(w, name, "x", 1, kStamp); });
}

const ReleaseCase kReleaseCases[] = {
    {"first block refused", [] { return OneFile("a"); }, nullptr, 0, ExtractStatus::NoMemory},
    {"second block refused", [] { return OneFile("a"); }, nullptr, 1, ExtractStatus::NoMemory},
    {"output cannot be opened", [] { return OneFile("missing\\a"); }, nullptr, -1, ExtractStatus::OutputFailed},
    {"time stamp cut short",
     [] {
       // The archive is built without its end marker, so the hand-made header and three bytes
       // follow directly; those bytes end before the time stamp does.
       return BuildArchive([](ArchiveWriter*) {}, false) + fixture::Header(std::string("a\0", 2), 1, 9) + "abc";
     },
     nullptr, -1, ExtractStatus::DamagedData},
    {"a folder stands in the target's place", [] { return OneFile("a"); },
     [](const Target& target) {
       // A non-empty folder named a stands where the file must go, so putting the finished file in
       // place fails.
       mkdir(target.Path("a").c_str(), 0777);
       fixture::WriteFile(target.Path("a/keep"), "k");
     },
     -1, ExtractStatus::OutputFailed},
};

class FailingEntry : public testing::TestWithParam<ReleaseCase> {};

TEST_P(FailingEntry, GivesBackItsBlocks) {
  const ReleaseCase& c = GetParam();
  CountedTarget target;
  target.refuse_at = c.refuse_at;
  // prepare runs before extraction, on the still-empty target folder.
  if (c.prepare) c.prepare(target);
  ExtractReport report;
  EXPECT_EQ(Extract(c.make(), target, ExtractMode::Full, &report), -1);
  EXPECT_EQ(report.status, c.expected) << DescribeExtractStatus(report.status);
  EXPECT_GE(target.requests, 1);
  EXPECT_TRUE(target.live.empty());
  EXPECT_EQ(target.strays, 0);
  // When a block is refused, no output may be opened.
  if (c.refuse_at >= 0) {
    EXPECT_TRUE(target.opened.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FailingEntry, testing::ValuesIn(kReleaseCases),
                         LabelAsName<ReleaseCase>);

}  // namespace
