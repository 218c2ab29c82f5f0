// Signed updaters under Wine. The first step builds an unsigned updater into the signing area;
// scripts/sign-test-updater then signs it with osslsigncode and a certificate made for the test
// and makes two damaged variants; the later steps start them: the signed updater updates a
// registered game, a security directory pointing outside the file changes nothing, and a
// certificate table that no longer ends the file gives the damage notice.
#include <gtest/gtest.h>

#include <string>

#include "driver.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr char kGlobal[] = "ZolmirSigned";
constexpr char kLocal[] = "Game";
constexpr char kTitle[] = "署名試験";
constexpr char kNewStage[] = "new stage of the signed update";

std::string Area() { return ZOLMIR_SIGNING_AREA; }
std::string KeyPath() { return std::string("Software\\") + kGlobal + "\\" + kLocal; }
std::string MenuTitle() { return std::string(kTitle) + " アップデータ"; }

class SignedUpdater : public ::testing::Test {
 protected:
  void TearDown() override {
    if (process_.valid() && process_.Running()) Kill(process_);
    DeleteRegTree(HKEY_LOCAL_MACHINE, std::string("Software\\") + kGlobal);
    if (!game_.empty()) RemoveTree(game_);
  }
  // A registered game with an old stage file.
  void Register() {
    game_ = MakeTempFolder("game");
    ASSERT_TRUE(WriteFileBytes(JoinPath(game_, "stage.dat"), "old stage"));
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(), "IsInst", "1"));
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(), "InstTo", game_));
  }

  Process process_;
  std::string game_;
};

// Step 1: the unsigned updater the signing script takes.
TEST_F(SignedUpdater, BuildsTheUpdaterToSign) {
  Payload payload = MenuPayload(std::string("TITLEBAR\t") + kTitle + "\r\nREG_GLOBAL\t" + kGlobal +
                                "\r\nREG_LOCAL\t" + kLocal + "\r\nINSTREADME\t-\r\n");
  payload.AddFolder("data\\").AddFile("stage.dat", kNewStage).AddFile("data\\movie.bin",
                                                                     std::string(300000, 'm'));
  std::string exe = BuildUpdater(payload, "unsigned");
  ASSERT_FALSE(exe.empty());
  CreateDirectoryA(Area().c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(exe.c_str(), JoinPath(Area(), "unsigned.exe").c_str(), FALSE));
}

// Step 3: the signed updater finds its payload before the certificate table and updates.
TEST_F(SignedUpdater, UpdatesTheRegisteredGame) {
  const std::string exe = JoinPath(Area(), "signed.exe");
  ASSERT_TRUE(FileExists(exe)) << "the signing step did not run";
  Register();
  const auto work_before = WorkFolders();
  ASSERT_TRUE(UpdateThroughTheMenu(exe, MenuTitle(), game_));
  EXPECT_EQ(ListFolder(game_), (std::vector<std::string>{"data\\", "install.env", "insttscr.rct", "stage.dat"}));
  EXPECT_EQ(ReadFileBytes(JoinPath(game_, "stage.dat")), std::optional<std::string>(kNewStage));
  EXPECT_EQ(ReadFileBytes(JoinPath(game_, "data\\movie.bin")),
            std::optional<std::string>(std::string(300000, 'm')));
  EXPECT_TRUE(NoNewWorkFolders(work_before));
}

// A security directory that names no table inside the file is ignored: the updater starts.
TEST_F(SignedUpdater, SecurityDirectoryOutsideTheFileChangesNothing) {
  const std::string exe = JoinPath(Area(), "outside.exe");
  ASSERT_TRUE(FileExists(exe)) << "the signing step did not run";
  process_ = StartUpdater(exe);
  HWND menu = WaitForWindow(process_.pid(), "#32770", MenuTitle().c_str());
  ASSERT_NE(menu, nullptr);
  CloseWithBox(menu);
  EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(0));
}

// A table that no longer ends the file is no signature: the last four bytes are read as the
// trailer, and the updater ends with the damage notice, reading nothing outside the file.
TEST_F(SignedUpdater, TableThatDoesNotEndTheFileGivesTheDamageNotice) {
  const std::string exe = JoinPath(Area(), "broken.exe");
  ASSERT_TRUE(FileExists(exe)) << "the signing step did not run";
  const auto work_before = WorkFolders();
  process_ = StartUpdater(exe);
  std::optional<Notice> notice = WaitForMessageBox(process_.pid(), nullptr);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, kDamagedNotice);
  notice->Answer(IDOK);
  EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(kExitFailure));
  EXPECT_TRUE(NoNewWorkFolders(work_before));
}

}  // namespace
