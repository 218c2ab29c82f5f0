// pack --from with deltas as a maker runs it: several earlier versions, one delta per distinct
// old content, the choice between a delta and the whole file, list, verify and extract of a
// delta entry, and no delta behind a stub that cannot apply it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "archive_fixture.h"
#include "payload/delta.h"
#include "payload/sha256.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSettings[] = "TITLEBAR\tT\r\n";

std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() >> 5);
  return bytes;
}

std::string Sha(const std::string& bytes) {
  unsigned char digest[kSha256Size];
  Sha256Digest(bytes.data(), bytes.size(), digest);
  char text[2 * kSha256Size + 1];
  FormatSha256(digest, text);
  return text;
}

struct ToolRun {
  int status;
  std::string out;
};

struct DeltaTool : testing::Test {
  fixture::Target scratch;
  // A stub that applies deltas: today's stub with the marker that such a stub carries.
  std::string stub = scratch.Path("Updata.exe");
  std::string todays_stub = scratch.Path("Today.exe");
  std::string exe = scratch.Path("Update.exe");
  // The large file as the players have it at two earlier versions, and as the update makes it.
  std::string first = Random(3 * 1048576, 1);
  std::string second = first.substr(0, 1000) + Random(40000, 2) + first.substr(1000);
  std::string latest = second.substr(0, 2000000) + "the changed scene" + second.substr(2000100);

  void SetUp() override {
    fixture::WriteFile(stub, fixture::StubImage() + kAppliesDeltasMarker);
    fixture::WriteFile(todays_stub, fixture::StubImage());
    Make("v1", {{"data/big.arc", first}, {"data/a.txt", "a1"}, {"gone1.dat", "g"}});
    Make("v2", {{"data/big.arc", second}, {"data/a.txt", "a2"}, {"gone2.dat", "g"}});
    Make("v1copy", {{"data/big.arc", first}, {"data/a.txt", "a1"}});
    Make("new", {{"install.env", kSettings}, {"insttscr.rct", "RCT"}, {"data/big.arc", latest}, {"data/a.txt", "a3"}});
  }

  std::string Root(const std::string& name) { return scratch.Path(name); }
  void Make(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& file : files) {
      fs::path path = fs::path(Root(name)) / file.first;
      fs::create_directories(path.parent_path());
      fixture::WriteFile(path.string(), file.second);
    }
  }
  ToolRun Execute(const std::string& arguments) {
    std::string capture = scratch.Path("stdout.txt");
    int status = system((std::string(MKUPDATE_EXE) + " " + arguments + " >" + capture + " 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fixture::ReadFile(capture)};
  }
  ToolRun Pack(const std::string& froms, const std::string& extra = "") {
    return Execute("pack --force --level 6 --stub " + stub + " --out " + exe + " " + froms + " " + extra + " " +
                   Root("new"));
  }
  bool Has(const ToolRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }
};

TEST_F(DeltaTool, SeveralVersionsGiveOneDeltaPerDistinctOldContent) {
  ToolRun packed = Pack("--from " + Root("v1") + " --from " + Root("v2") + " --from " + Root("v1copy"));
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_TRUE(Has(packed, "delta      data\\big.arc: ")) << packed.out;
  EXPECT_TRUE(Has(packed, " files (1 as a delta), ")) << packed.out;
  EXPECT_FALSE(Has(packed, "cannot apply delta entries")) << packed.out;
  EXPECT_TRUE(Has(packed, " from 2 earlier versions instead of ")) << packed.out;

  ToolRun listed = Execute("list " + exe);
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(Has(listed, std::to_string(latest.size()))) << listed.out;
  EXPECT_TRUE(Has(listed, "data\\big.arc (delta from 2 earlier versions)")) << listed.out;
  EXPECT_TRUE(Has(listed, "from " + std::to_string(first.size()) + " bytes, SHA-256 " + Sha(first))) << listed.out;
  EXPECT_TRUE(Has(listed, "from " + std::to_string(second.size()) + " bytes, SHA-256 " + Sha(second))) << listed.out;

  ToolRun verified = Execute("verify " + exe);
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_TRUE(Has(verified, "1 delta checked")) << verified.out;

  // Without --base the delta is named and passed over; the other files are written.
  ToolRun plain = Execute("extract " + exe + " " + Root("plain"));
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_TRUE(Has(plain, "data\\big.arc: not written; give --base")) << plain.out;
  EXPECT_FALSE(fs::exists(Root("plain") + "/data/big.arc"));
  EXPECT_EQ(fixture::ReadFile(Root("plain") + "/data/a.txt"), "a3");
  EXPECT_EQ(fixture::ReadFile(Root("plain") + "/install.env"),
            std::string(kSettings) + "[delfiles_afterinst]\r\ngone1.dat\r\ngone2.dat\r\n-\r\n");

  // From either earlier version, the new file exactly.
  for (const char* version : {"v1", "v2"}) {
    SCOPED_TRACE(version);
    std::string out = Root(std::string("from_") + version);
    ToolRun extracted = Execute("extract --base " + Root(version) + " " + exe + " " + out);
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_TRUE(Has(extracted, "1 delta applied")) << extracted.out;
    EXPECT_TRUE(fixture::ReadFile(out + "/data/big.arc") == latest);
  }
  // Into the earlier version's own folder: no file written over without --force; with it, the
  // file there is the base and is replaced.
  ToolRun refused = Execute("extract --base " + Root("v2") + " " + exe + " " + Root("v2"));
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Has(refused, "already there; extract writes no file over another")) << refused.out;
  EXPECT_TRUE(fixture::ReadFile(Root("v2") + "/data/big.arc") == second);
  ToolRun in_place = Execute("extract --force --base " + Root("v2") + " " + exe + " " + Root("v2"));
  EXPECT_EQ(in_place.status, 0) << in_place.out;
  EXPECT_TRUE(fixture::ReadFile(Root("v2") + "/data/big.arc") == latest);
}

TEST_F(DeltaTool, ExtractRefusesAFileThatIsNoneOfTheVersions) {
  ASSERT_EQ(Pack("--from " + Root("v1")).status, 0);
  std::string modified = first;
  modified[12345] ^= 1;
  Make("modified", {{"data/big.arc", modified}});
  ToolRun refused = Execute("extract --base " + Root("modified") + " " + exe + " " + Root("out"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Has(refused, "is not one of the 1 earlier version the delta applies to")) << refused.out;
  EXPECT_FALSE(fs::exists(Root("out") + "/data/big.arc"));
  EXPECT_FALSE(fs::exists(Root("out") + "/data/big.arc.~zp"));
}

struct GoesWhole {
  const char* label;
  const char* options;
  bool delta;
};

TEST_F(DeltaTool, FileGoesWholeUnlessADeltaIsAllowedPossibleAndSmaller) {
  const GoesWhole cases[] = {
      {"delta", "--from V1", true},
      {"--no-delta", "--from V1 --no-delta", false},
      {"smaller than --delta-min", "--from V1 --delta-min 4000000", false},
      {"--delta-min at its size", "--from V1 --delta-min 3145728", true},
      {"an old version lacks it", "--from V1 --from EMPTY", false},
  };
  Make("empty", {{"data/a.txt", "a0"}});
  for (const GoesWhole& c : cases) {
    SCOPED_TRACE(c.label);
    std::string options = c.options;
    for (auto [token, name] : {std::pair<std::string, std::string>{"V1", "v1"}, {"EMPTY", "empty"}}) {
      size_t at = options.find(token);
      if (at != std::string::npos) options.replace(at, token.size(), Root(name));
    }
    ToolRun packed = Pack(options);
    ASSERT_EQ(packed.status, 0) << packed.out;
    ToolRun listed = Execute("list " + exe);
    EXPECT_EQ(Has(listed, "(delta from"), c.delta) << listed.out;
    ToolRun extracted = Execute("extract --base " + Root("v1") + " " + exe + " " + Root("out"));
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_TRUE(fixture::ReadFile(Root("out") + "/data/big.arc") == latest);
    fs::remove_all(Root("out"));
  }
}

// A file whose every byte changed: the delta is no smaller than the file, which goes whole.
TEST_F(DeltaTool, WholeFileWhenTheDeltaIsNoSmaller) {
  Make("new", {{"data/big.arc", Random(2 * 1048576, 9)}});
  ToolRun packed = Pack("--from " + Root("v1"));
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_FALSE(Has(packed, "delta ")) << packed.out;
  EXPECT_FALSE(Has(Execute("list " + exe), "(delta from"));
}

// The deltas are made on every core, and the updater is the same bytes for any number of jobs.
TEST_F(DeltaTool, SameBytesForAnyNumberOfJobs) {
  ASSERT_EQ(Pack("--from " + Root("v1") + " --from " + Root("v2"), "--jobs 1").status, 0);
  std::string one = fixture::ReadFile(exe);
  ASSERT_EQ(Pack("--from " + Root("v1") + " --from " + Root("v2"), "--jobs 5").status, 0);
  EXPECT_TRUE(fixture::ReadFile(exe) == one);
  EXPECT_TRUE(Has(Execute("list " + exe), "(delta from 2 earlier versions)"));
}

TEST_F(DeltaTool, DeltaOptionsGoWithFrom) {
  EXPECT_EQ(Execute("pack --stub " + stub + " --out " + exe + " --no-delta " + Root("new")).status, 2);
  EXPECT_EQ(Execute("pack --stub " + stub + " --out " + exe + " --delta-min 5 " + Root("new")).status, 2);
}

// A damaged delta: verify names it, extract writes nothing for it.
TEST_F(DeltaTool, VerifyNamesADamagedDelta) {
  ASSERT_EQ(Pack("--from " + Root("v1")).status, 0);
  std::string bytes = fixture::ReadFile(exe);
  const std::string name = std::string("data\\big.arc") + '\0';
  size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  size_t fields = at + name.size();
  int32_t file_size, stored_size;
  memcpy(&file_size, &bytes[fields], 4);
  memcpy(&stored_size, &bytes[fields + 4], 4);
  ASSERT_EQ(file_size, -2);
  bytes[fields + 16 + static_cast<size_t>(stored_size) - 1] ^= 0x55;  // the stream's check value
  fixture::WriteFile(exe, bytes);
  ToolRun verified = Execute("verify " + exe);
  EXPECT_EQ(verified.status, 1);
  EXPECT_TRUE(Has(verified, "delta entry data\\big.arc: the compressed operations are damaged")) << verified.out;
  EXPECT_EQ(Execute("extract --base " + Root("v1") + " " + exe + " " + Root("out")).status, 1);
  EXPECT_FALSE(fs::exists(Root("out") + "/data/big.arc"));
}

// diff writes whole files and says how to get deltas.
TEST_F(DeltaTool, DiffPointsToPackFromForDeltas) {
  ToolRun diffed = Execute("diff " + Root("v1") + " " + Root("new") + " " + Root("out"));
  EXPECT_EQ(diffed.status, 0) << diffed.out;
  EXPECT_TRUE(Has(diffed, "note: 1 changed file of 1 MiB or more goes whole from this folder; mkupdate pack --from"))
      << diffed.out;
  EXPECT_TRUE(fixture::ReadFile(Root("out") + "/data/big.arc") == latest);
}

// A stub without the marker would take a delta entry for damage: behind it, the changed large
// file goes whole, with one note, and no delta option is needed for it.
TEST_F(DeltaTool, TodaysStubGetsNoDeltaEntries) {
  Make("new", {{"data/big.arc", first.substr(0, 2 * 1048576) + "a changed end"}});
  ToolRun packed = Execute("pack --force --level 6 --stub " + todays_stub + " --out " + exe + " --from " + Root("v1") +
                           " " + Root("new"));
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_TRUE(Has(packed, "Today.exe cannot apply delta entries; changed files go whole (no need for --no-delta)"))
      << packed.out;
  EXPECT_FALSE(Has(packed, "delta      ")) << packed.out;
  EXPECT_FALSE(Has(packed, "as a delta")) << packed.out;
  ToolRun listed = Execute("list " + exe);
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_FALSE(Has(listed, "(delta from")) << listed.out;
  EXPECT_TRUE(Has(listed, std::to_string(2 * 1048576 + 13) + " ")) << listed.out;
  ToolRun extracted = Execute("extract " + exe + " " + Root("out"));
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_TRUE(fixture::ReadFile(Root("out") + "/data/big.arc") == first.substr(0, 2 * 1048576) + "a changed end");
  // Nothing large changed: no note.
  ToolRun small = Execute("pack --force --level 6 --stub " + todays_stub + " --out " + exe + " --from " + Root("new") +
                          " " + Root("new"));
  ASSERT_EQ(small.status, 0) << small.out;
  EXPECT_FALSE(Has(small, "cannot apply delta entries")) << small.out;
}

// The marker after the image still makes a bare stub; anything else after it is a payload.
TEST_F(DeltaTool, StubWithTheMarkerAfterItsImageIsBare) {
  fixture::WriteFile(scratch.Path("Other.exe"), fixture::StubImage() + std::string(kAppliesDeltasMarker) + "x");
  ToolRun refused = Execute("pack --force --stub " + scratch.Path("Other.exe") + " --out " + exe + " " + Root("new"));
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Has(refused, "already carries a payload")) << refused.out;
  ToolRun packed = Execute("pack --force --stub " + stub + " --out " + exe + " " + Root("new"));
  EXPECT_EQ(packed.status, 0) << packed.out;
  EXPECT_EQ(Execute("verify " + exe).status, 0);
}

}  // namespace
