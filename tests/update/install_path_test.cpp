// Unit tests of the typed-folder normalisation, the proposal and the decimal reading.
#include "update/install_path.h"

#include "shell/decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Size of the path buffer handed to NormaliseInstallPath and BuildProposedInstallPath: room for
// 259 bytes of text and the terminating zero, so every length row below counts against 259.
constexpr size_t kPath = 260;
// Fill byte of the guard area; GuardIntact compares only against it, so any stray write past the
// path bytes shows up unless it happens to write this very value.
constexpr char kGuard = '\x7E';

// A 260-byte path buffer followed by guard bytes that no step may touch.
struct GuardedPath {
  // The first kPath bytes are the buffer under test; the 16 after them are the guard.
  char bytes[kPath + 16];
  // Guard bytes go everywhere first, then the text and its terminator; the text must stay within
  // kPath - 1 bytes, or its copy already lands on the guard and GuardIntact fails before the call
  // under test runs.
  explicit GuardedPath(const std::string& text) {
    memset(bytes, kGuard, sizeof bytes);
    memcpy(bytes, text.c_str(), text.size() + 1);
  }
  // Looks only at the 16 bytes behind the path; what the call leaves inside the first kPath bytes
  // is judged by the expected text instead.
  bool GuardIntact() const {
    for (size_t i = kPath; i < sizeof bytes; ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
};

// The context's field order is windows, INSTFOL, INSTTO, INSTMAKEFOL, but this helper takes INSTTO
// last so that it can default; "ZOLMIR_APP" is the game folder that every normalisation row
// expects to see appended.
InstallPathContext Context(const char* windows, const char* instfol, int instmakefol,
                           const char* instto = "ZOLMIR_APP") {
  return InstallPathContext{windows, instfol, instto, instmakefol};
}

// Results are compared as text so that a failing row prints both result names rather than bare
// enum numbers; "?" appears only for a value outside the four listed.
const char* Name(InstallPathResult result) {
  switch (result) {
    case InstallPathResult::Ok: return "Ok";
    case InstallPathResult::NetworkPath: return "NetworkPath";
    case InstallPathResult::DriveRoot: return "DriveRoot";
    case InstallPathResult::TooLong: return "TooLong";
  }
  return "?";
}

// One table row: the Windows directory, INSTFOL and INSTMAKEFOL of the settings, the text the
// player typed, and what NormaliseInstallPath must return and leave in the buffer.
struct NormaliseCase {
  const char* name;
  const char* windows;
  const char* instfol;
  int instmakefol;
  std::string typed;
  InstallPathResult result;
  std::string expected;  // the buffer's text afterwards
};
// Test lists and failure messages name the row.
void PrintTo(const NormaliseCase& row, std::ostream* out) { *out << row.name; }

// ソ is 83 5C in code page 932: its trail byte is a backslash.
const std::string kSo = "\x83\x5C";

// Length rows, traced: "D:" plus 256 bytes is 258, and the inserted separator makes 259, which
// fits; 257 bytes would make 260. A rooted "\" plus 256 bytes gains the drive "W:" for 259. "D:\"
// plus 245 bytes is 248, and "\ZOLMIR_APP" adds 11 for 259; 246 bytes would reach 260. Every
// TooLong row leaves the typed text unchanged. Rows without a drive take the drive of the Windows
// directory, unless that directory has no colon.
const NormaliseCase kNormaliseCases[] = {
    {"slashes", "W:\\WINDOWS", nullptr, 0, "D:/Games/App", InstallPathResult::Ok, "D:\\Games\\App"},
    {"unc", "W:\\WINDOWS", nullptr, 0, "\\\\server\\share", InstallPathResult::NetworkPath, "\\\\server\\share"},
    {"unc_by_slashes", "W:\\WINDOWS", nullptr, 0, "//server/share", InstallPathResult::NetworkPath, "\\\\server\\share"},
    {"doubled_inside", "W:\\WINDOWS", nullptr, 0, "D:\\Games\\\\App", InstallPathResult::NetworkPath, "D:\\Games\\\\App"},
    {"trail_byte_then_separator", "W:\\WINDOWS", nullptr, 0, "C:\\" + kSo + "\\App", InstallPathResult::Ok, "C:\\" + kSo + "\\App"},
    {"ends_in_trail_byte", "W:\\WINDOWS", nullptr, 0, "C:\\" + kSo, InstallPathResult::Ok, "C:\\" + kSo},
    {"trail_byte_then_trailing_separator", "W:\\WINDOWS", nullptr, 0, "C:\\" + kSo + "\\", InstallPathResult::Ok, "C:\\" + kSo},
    {"root", "W:\\WINDOWS", nullptr, 0, "D:\\", InstallPathResult::DriveRoot, "D:\\"},
    {"bare_drive", "W:\\WINDOWS", nullptr, 0, "D:", InstallPathResult::DriveRoot, "D:\\"},
    {"empty", "W:\\WINDOWS", nullptr, 0, "", InstallPathResult::DriveRoot, "W:\\"},
    {"lone_backslash", "W:\\WINDOWS", nullptr, 0, "\\", InstallPathResult::DriveRoot, "W:\\"},
    {"root_with_game_folder", "W:\\WINDOWS", nullptr, 1, "D:\\", InstallPathResult::Ok, "D:\\ZOLMIR_APP"},
    {"game_folder", "W:\\WINDOWS", nullptr, 1, "D:\\Games", InstallPathResult::Ok, "D:\\Games\\ZOLMIR_APP"},
    {"game_folder_with_maker", "W:\\WINDOWS", "Maker", 1, "D:\\Games", InstallPathResult::Ok, "D:\\Games\\Maker\\ZOLMIR_APP"},
    {"maker_empty", "W:\\WINDOWS", "", 1, "D:\\Games", InstallPathResult::Ok, "D:\\Games\\ZOLMIR_APP"},
    {"game_folder_present", "W:\\WINDOWS", nullptr, 1, "D:\\Games\\ZOLMIR_APP\\", InstallPathResult::Ok, "D:\\Games\\ZOLMIR_APP"},
    {"game_folder_case_differs", "W:\\WINDOWS", nullptr, 1, "D:\\zolmir_app", InstallPathResult::Ok, "D:\\zolmir_app\\ZOLMIR_APP"},
    {"makefol_negative", "W:\\WINDOWS", nullptr, -1, "D:\\Games", InstallPathResult::Ok, "D:\\Games\\ZOLMIR_APP"},
    {"no_drive_rooted", "W:\\WINDOWS", nullptr, 0, "\\Games\\App", InstallPathResult::Ok, "W:\\Games\\App"},
    {"no_drive_relative", "W:\\WINDOWS", nullptr, 0, "Games", InstallPathResult::Ok, "W:\\Games"},
    {"no_drive_game_folder", "W:\\WINDOWS", nullptr, 1, "", InstallPathResult::Ok, "W:\\ZOLMIR_APP"},
    {"drive_without_separator", "W:\\WINDOWS", nullptr, 0, "D:Games", InstallPathResult::Ok, "D:\\Games"},
    {"windows_without_colon", "WINDOWS", nullptr, 0, "Games", InstallPathResult::Ok, "Games"},
    {"windows_empty", "", nullptr, 0, "Games\\", InstallPathResult::Ok, "Games"},
    {"trailing_separator", "W:\\WINDOWS", nullptr, 0, "D:\\Games\\", InstallPathResult::Ok, "D:\\Games"},
    // Fitting exactly: 259 bytes of text after the separator is inserted.
    {"separator_fits", "W:\\WINDOWS", nullptr, 0, "D:" + std::string(256, 'a'), InstallPathResult::Ok, "D:\\" + std::string(256, 'a')},
    {"separator_too_long", "W:\\WINDOWS", nullptr, 0, "D:" + std::string(257, 'a'), InstallPathResult::TooLong, "D:" + std::string(257, 'a')},
    {"drive_fits", "W:\\WINDOWS", nullptr, 0, "\\" + std::string(256, 'a'), InstallPathResult::Ok, "W:\\" + std::string(256, 'a')},
    {"drive_too_long", "W:\\WINDOWS", nullptr, 0, std::string(258, 'a'), InstallPathResult::TooLong, std::string(258, 'a')},
    {"game_folder_fits", "W:\\WINDOWS", nullptr, 1, "D:\\" + std::string(245, 'a'), InstallPathResult::Ok, "D:\\" + std::string(245, 'a') + "\\ZOLMIR_APP"},
    {"game_folder_too_long", "W:\\WINDOWS", nullptr, 1, "D:\\" + std::string(246, 'a'), InstallPathResult::TooLong, "D:\\" + std::string(246, 'a')},
    {"full_buffer_no_makefol", "W:\\WINDOWS", nullptr, 0, "D:\\" + std::string(256, 'a'), InstallPathResult::Ok, "D:\\" + std::string(256, 'a')},
    // Pasted: Explorer's "Copy as path" and stray spaces around it.
    {"copied_as_path", "W:\\WINDOWS", nullptr, 0, "\"D:\\Games\\Game\"", InstallPathResult::Ok, "D:\\Games\\Game"},
    {"quoted_with_spaces", "W:\\WINDOWS", nullptr, 0, "  \"D:\\Games\\Game\\\" \t", InstallPathResult::Ok, "D:\\Games\\Game"},
    {"spaces_inside_quotes", "W:\\WINDOWS", nullptr, 0, "\" D:\\My Games\\Game \"", InstallPathResult::Ok, "D:\\My Games\\Game"},
    {"quoted_game_folder", "W:\\WINDOWS", nullptr, 1, "\"D:\\Games\"", InstallPathResult::Ok, "D:\\Games\\ZOLMIR_APP"},
    {"quoted_root", "W:\\WINDOWS", nullptr, 0, "\"D:\\\"", InstallPathResult::DriveRoot, "D:\\"},
    {"quoted_unc", "W:\\WINDOWS", nullptr, 0, "\"\\\\server\\share\"", InstallPathResult::NetworkPath, "\\\\server\\share"},
    {"quoted_trail_byte", "W:\\WINDOWS", nullptr, 0, "\"C:\\" + kSo + "\"", InstallPathResult::Ok, "C:\\" + kSo},
    {"only_quotes", "W:\\WINDOWS", nullptr, 0, "\"\"", InstallPathResult::DriveRoot, "W:\\"},
};

// Holds no state of its own; each instance runs GivesResultAndText on one row of kNormaliseCases.
class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

// The guard check shows that rows which lengthen the text, by a separator, a drive or a game
// folder, still stay within the 260 bytes.
TEST_P(Normalise, GivesResultAndText) {
  const NormaliseCase& c = GetParam();
  GuardedPath path(c.typed);
  InstallPathResult result = NormaliseInstallPath(path.bytes, kPath, Context(c.windows, c.instfol, c.instmakefol));
  EXPECT_STREQ(Name(c.result), Name(result));
  EXPECT_EQ(c.expected, std::string(path.bytes));
  EXPECT_TRUE(path.GuardIntact());
}

// The generator names each instance after its row, so row names must be unique and made only of
// letters, digits and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Table, Normalise, ::testing::ValuesIn(kNormaliseCases),
                         [](const ::testing::TestParamInfo<NormaliseCase>& info) {
                           return std::string(info.param.name);
                         });

// All 260 path bytes are non-zero, so the text has no terminator; a length of 259 afterwards shows
// that the last byte was set to zero, leaving "D:\" followed by 256 'a's as an ordinary Ok path.
TEST(Normalise, ForcesTheLastByteOfAnUnterminatedBuffer) {
  GuardedPath path("");
  memset(path.bytes, 'a', kPath);
  path.bytes[0] = 'D';
  path.bytes[1] = ':';
  path.bytes[2] = '\\';
  EXPECT_EQ(InstallPathResult::Ok, NormaliseInstallPath(path.bytes, kPath, Context("W:\\WINDOWS", nullptr, 0)));
  // Without that terminator, strlen would run on into the guard bytes, which are not zero either.
  EXPECT_EQ(kPath - 1, strlen(path.bytes));
  EXPECT_TRUE(path.GuardIntact());
}

// One proposal row: the settings, whether the proposed path fits, and the buffer text expected
// afterwards.
struct ProposalCase {
  const char* name;
  const char* windows;
  const char* instfol;
  std::string instto;
  bool fits;
  std::string expected;
};
// Test lists and failure messages name the row.
void PrintTo(const ProposalCase& row, std::ostream* out) { *out << row.name; }

// INSTFOL and INSTTO at their longest, 127 bytes each, cannot both fit behind the root.
const std::string kLongMaker(127, 'm');

// "C:\Program Files\" is 17 bytes, so an INSTTO of 242 bytes fills exactly 259 and one of 243
// overflows; with INSTFOL and INSTTO both at 127, the path would need 17 + 127 + 1 + 127 = 272.
// When it does not fit, the buffer is left empty rather than keeping its previous text. Only the
// Windows directory up to its first backslash is kept, and none of it when it has no backslash.
const ProposalCase kProposalCases[] = {
    {"default", "W:\\WINDOWS", nullptr, "ZOLMIR_APP", true, "W:\\Program Files\\ZOLMIR_APP"},
    {"maker", "W:\\WINDOWS", "Maker", "ZOLMIR_APP", true, "W:\\Program Files\\Maker\\ZOLMIR_APP"},
    {"maker_empty", "C:\\windows", "", "Game", true, "C:\\Program Files\\Game"},
    {"first_backslash_only", "C:\\windows\\system", nullptr, "Game", true, "C:\\Program Files\\Game"},
    {"no_backslash", "WINDOWS", nullptr, "Game", true, "Program Files\\Game"},
    {"exact_fit", "C:\\windows", nullptr, std::string(242, 'g'), true, "C:\\Program Files\\" + std::string(242, 'g')},
    {"one_too_many", "C:\\windows", nullptr, std::string(243, 'g'), false, ""},
    {"longest_settings", "C:\\windows", kLongMaker.c_str(), std::string(127, 'g'), false, ""},
};

class Proposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(Proposal, BuildsFromWindowsDirectoryAndSettings) {
  const ProposalCase& c = GetParam();
  // Starting from other text shows that BuildProposedInstallPath replaces the buffer in both
  // outcomes rather than appending to it.
  GuardedPath path("previous text");
  // INSTMAKEFOL plays no part in the proposal, so it is 0; the INSTTO pointer stays valid because
  // the rows live in a static array.
  bool fits = BuildProposedInstallPath(path.bytes, kPath, Context(c.windows, c.instfol, 0, c.instto.c_str()));
  EXPECT_EQ(c.fits, fits);
  EXPECT_EQ(c.expected, std::string(path.bytes));
  EXPECT_TRUE(path.GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, Proposal, ::testing::ValuesIn(kProposalCases),
                         [](const ::testing::TestParamInfo<ProposalCase>& info) {
                           return std::string(info.param.name);
                         });

// One text and the int that ReadDecimalInt must give for it.
struct DecimalCase {
  const char* text;
  int expected;
};
// Test lists and failure messages name the row.
void PrintTo(const DecimalCase& row, std::ostream* out) { *out << row.text; }

// The rows show how text is read: leading blanks, tabs and line ends are skipped, then one
// optional sign, then digits up to the first other byte. The result is 0 when no digit follows,
// hexadecimal is not read, and values beyond int are clamped to INT_MAX or INT_MIN instead of
// wrapping.
const DecimalCase kDecimalCases[] = {
    {"3", 3},
    {"3a", 3},
    {"  42", 42},
    {"\t\r\n 7", 7},
    {"-7", -7},
    {"+5", 5},
    {"abc", 0},
    {"", 0},
    {"-", 0},
    {"+-1", 0},
    {" 0x10", 0},
    {"1 2", 1},
    {"007", 7},
    {"2147483647", INT_MAX},
    {"2147483648", INT_MAX},
    {"99999999999999999999999999", INT_MAX},
    {"-2147483648", INT_MIN},
    {"-2147483649", INT_MIN},
    {"-99999999999999999999999999", INT_MIN},
};

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, ReadsLikeTheRegistryTexts) {
  // The text is quoted in the failure message so that rows differing only in whitespace can be
  // told apart.
  EXPECT_EQ(GetParam().expected, ReadDecimalInt(GetParam().text)) << '"' << GetParam().text << '"';
}

// Without a name generator the instances are numbered; PrintTo supplies the text for the messages.
INSTANTIATE_TEST_SUITE_P(Table, Decimal, ::testing::ValuesIn(kDecimalCases));

// The backslash after the trail byte of kSo does not pair with it, since that byte belongs to the
// lead byte before it; a real doubled backslash later in the path does count.
TEST(NetworkPath, LeadByteRuleLooksOnlyAtTheFirstPair) {
  EXPECT_TRUE(IsNetworkPath("\\\\"));
  EXPECT_FALSE(IsNetworkPath("\\"));
  EXPECT_FALSE(IsNetworkPath(("D:\\" + kSo + "\\x").c_str()));
  EXPECT_TRUE(IsNetworkPath("D:\\x\\\\y"));
}

// A trailing separator makes a root, a lone backslash included; "D:" and empty text do not, and
// neither does text ending in the trail byte of kSo, which is a backslash only by byte value.
TEST(DriveRoot, OnlyAFinalSeparatorCounts) {
  EXPECT_TRUE(IsDriveRoot("D:\\"));
  EXPECT_TRUE(IsDriveRoot("\\"));
  EXPECT_FALSE(IsDriveRoot(""));
  EXPECT_FALSE(IsDriveRoot("D:"));
  EXPECT_FALSE(IsDriveRoot(("D:\\" + kSo).c_str()));
}

// A pasted text and what must remain of it after DropSurroundingQuotes.
struct QuotesCase {
  const char* pasted;
  const char* kept;
};

TEST(PastedPath, DropsOnlyTheQuotesAndSpacesAround) {
  const QuotesCase cases[] = {
      {"D:\\Game", "D:\\Game"},
      {"\"D:\\Game\"", "D:\\Game"},
      {" \" \"D:\\Game\" \" ", "D:\\Game"},
      {"\"D:\\Game", "\"D:\\Game"},        // one quote alone is the player's own text
      {"D:\\\"Game\"\\x", "D:\\\"Game\"\\x"},  // quotes inside stay
      {"\"", "\""},
      {"   ", ""},
      {"", ""},
  };
  for (const QuotesCase& c : cases) {
    char text[kPath];
    // DropSurroundingQuotes edits in place, so each pasted text is first copied into a writable
    // kPath buffer; all of them are far shorter, so snprintf cuts nothing.
    snprintf(text, sizeof text, "%s", c.pasted);
    DropSurroundingQuotes(text);
    EXPECT_STREQ(c.kept, text) << c.pasted;
  }
}

TEST(Slashes, TrailBytesAreNotTouched) {
  // 0x81 0x2F is no valid character, but a lead byte still owns the byte after it.
  char text[] = "a/\x81/b/";
  // Both free slashes become backslashes, and only the one right behind 0x81 survives.
  ReplaceSlashes(text);
  EXPECT_STREQ("a\\\x81/b\\", text);
}

}  // namespace
