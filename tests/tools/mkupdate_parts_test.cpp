// The portable parts of mkupdate's conversation with the maker: names as a code page 932 stream
// shows them, cmd's trailing-backslash trap, the files a pack leaves out, the names of the
// per-run temporaries, and the summary and progress lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "arguments.h"
#include "console.h"
#include "left_out.h"
#include "outputs.h"
#include "pack_summary.h"

namespace {

// Checks mkupdate's standalone helpers through tables of inputs and expected results, each row run
// under SCOPED_TRACE so a failure names its label. No test runs the binary or reads the disk.
// Whether a name is a folder is answered by a lambda over a fixed set, tree entries are built in
// memory, and temporary names are only compared as paths. The expected texts are exact, so any
// rewording in the formatters must be repeated here.
TEST(MessageText, Cp932StreamNamesWhatItCannotHold) {
  const struct {
    const char* label;
    std::string utf8;
    std::string shown;
  } cases[] = {
      {"ASCII", "mkupdate: no such file", "mkupdate: no such file"},
      {"Japanese", "\xE3\x82\xBE\xE3\x83\xAB.txt", "\x83\x5D\x83\x8B.txt"},  // ゾル.txt
      {"Latin letter", "caf\xC3\xA9.txt", "caf<U+00E9>.txt"},
      {"emoji", "INSTTO \xF0\x9F\x98\x80", "INSTTO <U+1F600>"},
      {"both in one name", "\xE3\x82\xBE\xC3\xA9\xE3\x83\xAB", "\x83\x5D<U+00E9>\x83\x8B"},
      {"backslashes kept", "data\\\xE3\x82\xBE", "data\\\x83\x5D"},
      {"code page 932 already", "\x83\x5D\x83\x8B", "\x83\x5D\x83\x8B"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A character code page 932 cannot hold comes out as <U+...> with its code point in hex, and
    // every other character as code page 932 bytes; input already in code page 932 comes back
    // unchanged.
    EXPECT_EQ(ToCp932Shown(c.utf8), c.shown);
  }
}

TEST(CommandLine, TrailingBackslashQuoteIsReadAsTheFolder) {
  const std::set<std::string> folders = {"C:\\Game", "Game Data", "D:/x"};
  auto is_folder = [&](const std::string& name) { return folders.count(name) > 0; };
  const struct {
    const char* label;
    std::vector<std::string> given;
    std::vector<std::string> read;
    size_t notes;
  } cases[] = {
      {"as typed right", {"pack", "--out", "X.exe", "C:\\Game"}, {"pack", "--out", "X.exe", "C:\\Game"}, 0},
      {"quote ends the line", {"check", "C:\\Game\""}, {"check", "C:\\Game"}, 1},
      {"options glued on", {"pack", "C:\\Game\" --out X.exe"}, {"pack", "C:\\Game", "--out", "X.exe"}, 1},
      {"folder with a space", {"pack", "Game Data\" --out  \"Y.exe"}, {"pack", "Game Data", "--out", "Y.exe"}, 1},
      {"forward slashes", {"check", "D:/x\""}, {"check", "D:/x"}, 1},
      {"no folder before the quote", {"check", "nothing\" here"}, {"check", "nothing\" here"}, 0},
      {"a quote first", {"check", "\"C:\\Game"}, {"check", "\"C:\\Game"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> notes;
    // A quote splits an argument only when the text before it is one of the set's folders. The
    // rest is split on blanks with its quotes dropped, so "Game Data\" --out  \"Y.exe" gives Game
    // Data, --out and Y.exe, with no empty argument from the doubled space.
    EXPECT_EQ(RepairQuotedFolders(c.given, is_folder, &notes), c.read);
    EXPECT_EQ(notes.size(), c.notes);
    if (!notes.empty()) {
      // In every row with a note, the recovered folder is read[1], and the one note must name it.
      EXPECT_NE(notes[0].find(c.read[1]), std::string::npos) << notes[0];
    }
  }
}

TEST(LeftOut, LitterOfWindowsAndMacOs) {
  const struct {
    const char* name;
    bool litter;
  } cases[] = {
      {"Thumbs.db", true},     {"thumbs.db", true},  {"THUMBS.DB", true},   {"desktop.ini", true},
      {"Desktop.ini", true},   {".DS_Store", true},  {"game.ini", false},   {"Thumbs.db.bak", false},
      {"my desktop.ini", false}, {"DS_Store", false}, {"install.env", false},
  };
  // Only whole leaf names match, with Thumbs.db and desktop.ini matching in any letter case; a
  // .bak suffix, a prefix or a missing leading dot keeps the file.
  for (const auto& c : cases) EXPECT_EQ(IsLitterName(c.name), c.litter) << c.name;
}

TEST(LeftOut, LitterLeavesTheWalkWithItsName) {
  std::vector<TreeEntry> entries(4);
  const char* leaves[] = {"game.exe", "Thumbs.db", "data", "desktop.ini"};
  const char* shown[] = {"game.exe", "Thumbs.db", "data", "data/desktop.ini"};
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].leaf = leaves[i];
    entries[i].shown = shown[i];
    entries[i].folder = i == 2;
  }
  // The test is made on the leaf, but the returned list holds the shown paths in walk order;
  // litter entries are erased in place and the rest keep their order.
  EXPECT_EQ(LeaveOutLitter(&entries), (std::vector<std::string>{"Thumbs.db", "data/desktop.ini"}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].leaf, "game.exe");
  EXPECT_EQ(entries[1].leaf, "data");
}

TEST(TemporaryNames, EveryRunHasOneOfItsOwnBesideTheTarget) {
  const fs::path target = fs::path("out") / "Game_Update.exe";
  std::set<fs::path> names;
  for (unsigned long process : {1ul, 2ul, 4242ul}) {
    for (unsigned serial : {0u, 1u}) {
      fs::path name = TemporaryName(target, process, serial, ".part");
      EXPECT_EQ(name.parent_path(), target.parent_path());
      EXPECT_TRUE(IsTemporaryName(name, target, ".part")) << name;
      EXPECT_FALSE(IsTemporaryName(name, target, ".diff")) << name;
      names.insert(name);
    }
  }
  // Three process numbers times two serials give six distinct names, so neither number alone may
  // decide the name, and each name is recognised only with the suffix it was made with.
  EXPECT_EQ(names.size(), 6u);
  for (const char* other : {"Game_Update.exe", "Game_Update.exe.part", "Game_Update.exe.x-1.part",
                            "Game_Update.exe.1-.part", "Other.exe.1-0.part"}) {
    // A missing or non-numeric part, or another target's name, is not taken as this target's
    // temporary.
    EXPECT_FALSE(IsTemporaryName(fs::path("out") / other, target, ".part")) << other;
  }
}

TEST(PackTexts, SummaryNamesWhatWentInAndOutAndTheStub) {
  // As the expected text shows, the fields are name, files, folders, bytes in, bytes out, seconds,
  // stub path and stub version; 250 of 1000 bytes prints 25%, and 1.25 s prints as 1.2.
  PackTotals totals{"Game_Update.exe", 5, 2, 1000, 250, 1.25, "/tools/Updata.exe", "1.4.0"};
  EXPECT_EQ(FormatPackSummary(totals),
            "Game_Update.exe: written: 5 files, 2 folders, 1000 bytes in, 250 bytes out (25%), 1.2 s; "
            "stub /tools/Updata.exe 1.4.0");
  // One file and one folder take the singular, 0 bytes in prints (-) instead of a ratio, and an
  // empty version prints (no version).
  PackTotals single{"One.exe", 1, 1, 0, 90, 0.04, "Updata.exe", ""};
  EXPECT_EQ(FormatPackSummary(single),
            "One.exe: written: 1 file, 1 folder, 0 bytes in, 90 bytes out (-), 0.0 s; stub Updata.exe (no version)");
  for (auto [deltas, text] : {std::pair<uint64_t, const char*>{1, "5 files (1 as a delta), "},
                              {2, "5 files (2 as deltas), "}}) {
    // deltas keeps its default from the brace initializer above, so the first summary has no delta
    // note; 1 prints "as a delta" and 2 prints "as deltas".
    totals.deltas = deltas;
    EXPECT_NE(FormatPackSummary(totals).find(text), std::string::npos) << FormatPackSummary(totals);
  }
}

TEST(PackTexts, ProgressCountsBytes) {
  // Arguments are bytes, shown in whole MB of 2^20 bytes: 80u << 20 is 83886080 bytes, printed as
  // 80; a zero total reads as 100%.
  EXPECT_EQ(FormatPackProgress(0, 80u << 20), "packing 0% (0 of 80 MB)");
  EXPECT_EQ(FormatPackProgress(40u << 20, 80u << 20), "packing 50% (40 of 80 MB)");
  EXPECT_EQ(FormatPackProgress(0, 0), "packing 100% (0 of 0 MB)");
  EXPECT_EQ(FormatPackProgress(3u << 20, 12u << 20, "making deltas"), "making deltas 25% (3 of 12 MB)");
}

}  // namespace
