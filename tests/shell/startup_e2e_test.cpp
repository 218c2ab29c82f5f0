// End-to-end scenarios of start-up and the main menu: the missing settings notice, the menu's
// buttons, and its endings.
#include <gtest/gtest.h>

#include "driver.h"
#include "updater_texts.h"
#include "resource.h"

namespace {

// The payload has a readme but no install.env.
TEST(Startup, MissingSettingsFileGivesTheNoticeAndRemovesTheWorkFolder) {
  const auto before = e2e::WorkFolders();
  e2e::Payload payload;
  payload.AddFile("readme.txt", "hello\r\n");
  std::string exe = e2e::BuildUpdater(payload, "no_env");
  ASSERT_FALSE(exe.empty());
  // Cleared first, so a match on the clipboard later can only be the notice text the updater
  // copied there.
  ASSERT_TRUE(e2e::ClearClipboard());
  e2e::Process process = e2e::StartUpdater(exe);
  ASSERT_TRUE(process.valid());
  auto notice = e2e::WaitForMessageBox(process.pid(), "");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, e2e::kStartupNotice);
  // The notice has no owner window: no menu exists yet.
  EXPECT_EQ(e2e::Owner(notice->window), nullptr);
  EXPECT_EQ(notice->buttons, std::vector<int>{IDOK});
  EXPECT_EQ(e2e::ReadClipboardText().value_or(""), e2e::kStartupNotice);
  ASSERT_TRUE(notice->Answer(IDOK));
  EXPECT_EQ(e2e::WaitForExit(process).value_or(0), e2e::kExitFailure);
  EXPECT_TRUE(e2e::NoNewWorkFolders(before));
}

e2e::Payload SettingsAndReadme(const std::string& settings) {
  e2e::Payload payload;
  payload.AddFile("install.env", settings);
  payload.AddFile("readme.txt", "readme\r\n");
  return payload;
}

// Settings are present but the insttscr.rct picture is not, which gives a retry notice naming that
// file.
TEST(MissingPicture, CancelInTheRetryNoticeEndsWithMinusOneAndLeavesTheWorkFolder) {
  const auto before = e2e::WorkFolders();
  std::string exe = e2e::BuildUpdater(SettingsAndReadme("TITLEBAR Game\r\n"), "no_picture");
  ASSERT_FALSE(exe.empty());
  e2e::Process process = e2e::StartUpdater(exe);
  auto retry = e2e::WaitForMessageBox(process.pid(), nullptr);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text, "Ffopen : ファイル[insttscr.rct]の読み込みで失敗しました");
  EXPECT_EQ(e2e::ReadClipboardText().value_or(""), retry->text);
  EXPECT_TRUE(retry->Has(IDRETRY));
  EXPECT_TRUE(retry->Has(IDCANCEL));
  ASSERT_TRUE(retry->Answer(IDCANCEL));
  EXPECT_EQ(e2e::WaitForExit(process).value_or(0), e2e::kExitFailure);
  // Cancel leaves exactly one new work folder behind; it is removed here so later checks for new
  // folders are not misled.
  auto after = e2e::WorkFolders();
  EXPECT_EQ(after.size(), before.size() + 1);
  for (const auto& folder : after) {
    bool old = false;
    for (const auto& b : before) old = old || b == folder;
    if (!old) e2e::RemoveTree(folder);
  }
}

struct LayoutRow {
  const char* name;
  const char* settings;
  std::vector<std::string> labels;  // slot 0 upward
};
// Test lists and failure messages name the row.
void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.name; }

class MenuLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(MenuLayout, ShowsItsSlotsIgnoresEscAndEndsCleanlyWithTheCloseBox) {
  const LayoutRow& row = GetParam();
  const auto before = e2e::WorkFolders();
  e2e::Payload payload = SettingsAndReadme(row.settings);
  // The picture is added so that start-up reaches the menu, whose title is the TITLEBAR value
  // followed by the updater suffix.
  payload.AddFile("insttscr.rct", e2e::MenuPicture());
  std::string exe = e2e::BuildUpdater(payload, row.name);
  ASSERT_FALSE(exe.empty());
  e2e::Process process = e2e::StartUpdater(exe);
  HWND menu = e2e::WaitForWindow(process.pid(), "#32770", "Game アップデータ");
  ASSERT_NE(menu, nullptr);
  // Slots past the expected labels must not exist at all, up to the nine slot IDs.
  for (size_t slot = 0; slot < 9; ++slot) {
    int id = IDC_MENU_SLOT0 + static_cast<int>(slot);
    if (slot < row.labels.size()) {
      EXPECT_EQ(e2e::ControlText(menu, id), row.labels[slot]) << id;
    } else {
      EXPECT_FALSE(e2e::ControlExists(menu, id)) << id;
    }
  }
  e2e::SaveWindowShot(menu, std::string("menu_") + row.name);
  // Posting IDCANCEL stands in for Esc; the menu must still be running afterwards.
  e2e::PostCommand(menu, IDCANCEL);
  // The Exit and Update slots are in every layout.
  EXPECT_TRUE(e2e::WaitForPostedMessages(menu, IDC_MENU_SLOT0, IDC_MENU_SLOT0 + 1))
      << "Esc ended the menu";
  EXPECT_TRUE(process.Running());
  e2e::CloseWithBox(menu);
  // With value_or(1), a missing exit code fails the check just as a nonzero one does.
  EXPECT_EQ(e2e::WaitForExit(process).value_or(1), 0u);
  EXPECT_TRUE(e2e::NoNewWorkFolders(before));
}

// The dash-prefixed readme label gives no readme button; the '|' in a label is shown as a space.
const LayoutRow kLayouts[] = {
    {"plain", "TITLEBAR Game\r\n", {"終了", "アップデート"}},
    {"dash_readme", "TITLEBAR Game\r\nINSTREADME -はい\r\n", {"終了", "アップデート"}},
    {"readme", "TITLEBAR Game\r\nINSTREADME お読み|ください\r\n", {"終了", "お読み ください", "アップデート"}},
};
INSTANTIATE_TEST_SUITE_P(Layouts, MenuLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
