// The command line of quiet mode: switches in any letter case, /D= taking the rest of the line
// with or without quotation marks, /LOG= one word or a quoted text, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/command_line.h"

namespace {

// One parse to check: `tail` is the text after the program name. The other fields are what
// ParseCommandLine should give back and leave in the CommandLine. `bad` is the text of the refused
// switch, and is empty when nothing is refused.
struct Case {
  const char* name;
  const char* tail;
  CommandLineResult result;
  bool quiet;
  const char* folder;  // null: no /D
  const char* log;     // null: no /LOG
  const char* bad;
};

// Some rows pin down order. /D= swallows everything after it, later switches included. A refused
// switch does not stop the scan, because a /S after it still sets quiet. When there are several
// problems, `bad` keeps the first one: in "/X /LOG /S" it is "/X", not "/LOG".
const Case kCases[] = {
    {"Empty", "", CommandLineResult::Ok, false, nullptr, nullptr, ""},
    {"OnlyBlanks", "  \t ", CommandLineResult::Ok, false, nullptr, nullptr, ""},
    {"Quiet", "/S", CommandLineResult::Ok, true, nullptr, nullptr, ""},
    {"QuietLowerCase", "/s", CommandLineResult::Ok, true, nullptr, nullptr, ""},
    {"FolderWithBlanks", "/S /D=C:\\Program Files\\My Game", CommandLineResult::Ok, true,
     "C:\\Program Files\\My Game", nullptr, ""},
    {"FolderQuoted", "/S /D=\"C:\\Program Files\\My Game\"", CommandLineResult::Ok, true,
     "C:\\Program Files\\My Game", nullptr, ""},
    {"FolderQuotedWithoutClosingQuote", "/S /D=\"C:\\My Game ", CommandLineResult::Ok, true, "C:\\My Game",
     nullptr, ""},
    {"FolderTrailingBlanksDropped", "/S /D=C:\\Game   ", CommandLineResult::Ok, true, "C:\\Game", nullptr, ""},
    {"FolderTakesLaterSwitches", "/S /D=C:\\Game /LOG=x.log", CommandLineResult::Ok, true,
     "C:\\Game /LOG=x.log", nullptr, ""},
    {"FolderLowerCase", "/s /d=D:\\ゲーム\\ソフト", CommandLineResult::Ok, true, "D:\\ゲーム\\ソフト", nullptr, ""},
    {"Log", "/S /LOG=C:\\logs\\run.log", CommandLineResult::Ok, true, nullptr, "C:\\logs\\run.log", ""},
    {"LogQuoted", "/LOG=\"C:\\my logs\\run.log\" /S", CommandLineResult::Ok, true, nullptr,
     "C:\\my logs\\run.log", ""},
    {"LogWithoutQuiet", "/log=run.log", CommandLineResult::Ok, false, nullptr, "run.log", ""},
    {"AllThree", "/LOG=a.log /S /D=E:\\Games\\A B", CommandLineResult::Ok, true, "E:\\Games\\A B", "a.log",
     ""},
    {"UnknownSwitch", "/S /X", CommandLineResult::UnknownSwitch, true, nullptr, nullptr, "/X"},
    {"UnknownSwitchBeforeQuiet", "/Q /S", CommandLineResult::UnknownSwitch, true, nullptr, nullptr, "/Q"},
    {"LongerSwitchIsNotQuiet", "/SILENT", CommandLineResult::UnknownSwitch, false, nullptr, nullptr, "/SILENT"},
    {"BareWord", "/S game", CommandLineResult::UnknownSwitch, true, nullptr, nullptr, "game"},
    {"FolderWithoutValue", "/S /D=", CommandLineResult::MissingValue, true, nullptr, nullptr, "/D="},
    {"FolderOnlyQuotes", "/S /D=\"\"", CommandLineResult::MissingValue, true, nullptr, nullptr, "/D=\"\""},
    {"FolderWithoutEquals", "/S /D", CommandLineResult::MissingValue, true, nullptr, nullptr, "/D"},
    {"LogWithoutValue", "/LOG= /S", CommandLineResult::MissingValue, true, nullptr, nullptr, "/LOG="},
    {"LogWithoutEquals", "/S /LOG", CommandLineResult::MissingValue, true, nullptr, nullptr, "/LOG"},
    {"FirstProblemKept", "/X /LOG /S", CommandLineResult::UnknownSwitch, true, nullptr, nullptr, "/X"},
};

// Each row of kCases becomes its own test, named after the row.
class ParseCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCommandLineTest, ReadsAsExpected) {
  const Case& c = GetParam();
  CommandLine line;
  // The fields are checked even when the result is a refusal, so the rows also fix what a failed
  // parse leaves behind.
  EXPECT_EQ(ParseCommandLine(c.tail, &line), c.result);
  EXPECT_EQ(line.quiet, c.quiet);
  // has_folder must agree with whether the row expects a folder. The text is only compared when
  // one is expected.
  EXPECT_EQ(line.has_folder, c.folder != nullptr);
  if (c.folder) {
    EXPECT_STREQ(line.folder, c.folder);
  }
  EXPECT_EQ(line.has_log, c.log != nullptr);
  if (c.log) {
    EXPECT_STREQ(line.log, c.log);
  }
  // `bad` is checked in every row, so accepted lines must leave it empty.
  EXPECT_STREQ(line.bad, c.bad);
}

// Row names become test names, so each must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ParseCommandLine, NullTailIsNoArguments) {
  CommandLine line;
  EXPECT_EQ(ParseCommandLine(nullptr, &line), CommandLineResult::Ok);
  EXPECT_FALSE(line.quiet);
}

// "C:\\" is 3 characters, so the value is exactly kPathLimit long and is accepted. One more 'a'
// gives TooLong. The same `line` is reused, so the second parse must clear the folder that the
// first one stored, while the earlier /S still sets quiet.
TEST(ParseCommandLine, FolderOverTheLongestPathIsRefusedNotCut) {
  CommandLine line;
  const std::string fits = "/S /D=C:\\" + std::string(kPathLimit - 3, 'a');
  EXPECT_EQ(ParseCommandLine(fits.c_str(), &line), CommandLineResult::Ok);
  EXPECT_EQ(strlen(line.folder), kPathLimit);
  const std::string over = fits + "a";
  EXPECT_EQ(ParseCommandLine(over.c_str(), &line), CommandLineResult::TooLong);
  EXPECT_FALSE(line.has_folder);
  EXPECT_STREQ(line.folder, "");
  EXPECT_TRUE(line.quiet);
}

// The log value is kPathSize characters, which is refused. The /S after it is still read, so quiet
// stays true.
TEST(ParseCommandLine, LogOverTheLongestPathIsRefused) {
  CommandLine line;
  const std::string over = "/LOG=" + std::string(kPathSize, 'l') + " /S";
  EXPECT_EQ(ParseCommandLine(over.c_str(), &line), CommandLineResult::TooLong);
  EXPECT_FALSE(line.has_log);
  EXPECT_TRUE(line.quiet);
}

// The 201-character switch is still UnknownSwitch. Its text is cut to fill `bad`, leaving room for
// the terminating null.
TEST(ParseCommandLine, BadSwitchTextIsCutToItsBuffer) {
  CommandLine line;
  const std::string long_switch = "/" + std::string(200, 'x');
  EXPECT_EQ(ParseCommandLine(long_switch.c_str(), &line), CommandLineResult::UnknownSwitch);
  EXPECT_EQ(strlen(line.bad), sizeof line.bad - 1);
}

}  // namespace
