// The configuration check of an elevated start-up whose work folder keeps no descriptor: the
// files must be the bytes of the payload's entries, and are then held against change.
#include <gtest/gtest.h>

#include <string>

#include "driver.h"

using namespace e2e;

namespace {

constexpr char kSettings[] = "TITLEBAR\tChecked\r\nREG_LOCAL\tChecked\r\n";

struct CheckRow {
  const char* name;
  const char* change;  // none, append, flip
  const char* file;
  bool twice;          // install.env twice in the payload, the second one different
  DWORD exit_code;
};
// Test lists and failure messages name the row.
void PrintTo(const CheckRow& row, std::ostream* out) { *out << row.name; }

class ConfigCheck : public ::testing::TestWithParam<CheckRow> {};

TEST_P(ConfigCheck, AcceptsOnlyTheExtractedBytesAndHoldsThem) {
  const CheckRow& row = GetParam();
  Payload payload;
  if (row.twice) payload.AddFile("install.env", "TITLEBAR\tOverwritten\r\n");
  payload.AddFile("install.env", kSettings);
  payload.AddFile("insttscr.rct", MenuPicture());
  payload.AddFile("readme.txt", "readme\r\n");
  std::string probe = BuildExecutable(ZOLMIR_CONFIG_PROBE, payload, "probe", "probe.exe");
  ASSERT_FALSE(probe.empty());
  std::string folder = MakeTempFolder("work");
  Process process = StartProgram(probe, "\"" + folder + "\" " + row.change + " " + row.file);
  ASSERT_TRUE(process.valid());
  EXPECT_EQ(WaitForExit(process), std::optional<DWORD>(row.exit_code));
  if (row.twice) {
    EXPECT_EQ(ReadFileBytes(JoinPath(folder, "install.env")).value_or(""), kSettings);
  }
}

const CheckRow kRows[] = {
    {"as_extracted", "none", "install.env", false, 0},
    {"settings_appended", "append", "install.env", false, 1},
    {"settings_same_size", "flip", "install.env", false, 1},
    {"picture_changed", "flip", "insttscr.rct", false, 1},
    {"readme_changed", "append", "readme.txt", false, 1},
    {"later_entry_decides", "none", "install.env", true, 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, ConfigCheck, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
