// The makers' tool end to end under Wine: updaters packed by mkupdate.exe from folders as a maker
// leaves them, started and driven as a player would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr unsigned kPackWaitMs = 60000;
// The menu's client area that the makers' reference and mkupdate check give.
constexpr int kMenuClientWidth = 351;
constexpr int kMenuClientHeight = 291;

// Packs `folder` with mkupdate.exe into `out`: true when it exited 0.
bool Pack(const std::string& folder, const std::string& out) {
  Process tool = StartProgram(ToWindowsPath(ZOLMIR_MKUPDATE_EXE),
                              "pack --stub \"" + BareUpdaterPath() + "\" --out \"" + out + "\" \"" + folder + "\"");
  if (!tool.valid()) return false;
  return WaitForExit(tool, Scaled(kPackWaitMs)) == std::optional<DWORD>(0);
}

std::string KeyPath(const std::string& local) { return "Software\\ZolmirMkupdate\\" + local; }

class MakersTool : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath("Script"));
    DeleteRegTree(HKEY_CURRENT_USER, KeyPath("Script"));
  }

  TempFolders folders_;
};

TEST_F(MakersTool, Utf8SettingsGiveTheJapaneseTitle) {
  std::string folder = folders_.Make("source");
  // ゾルミル|デモ in UTF-8, as a modern editor saves it, with its byte order mark.
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "install.env"),
                             "\xEF\xBB\xBFTITLEBAR\t\xE3\x82\xBE\xE3\x83\xAB\xE3\x83\x9F\xE3\x83\xAB|"
                             "\xE3\x83\x87\xE3\x83\xA2\r\n"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "insttscr.rct"), MenuPicture()));
  std::string exe = JoinPath(folders_.Make("built"), "Utf8_Update.exe");
  ASSERT_TRUE(Pack(folder, exe));

  Process updater = StartUpdater(exe);
  HWND menu = WaitForWindow(updater.pid(), "#32770", "ゾルミル デモ アップデータ");
  ASSERT_NE(menu, nullptr) << DescribeWindows(updater.pid());
  // mkupdate check judges the picture's clipping against this client area.
  RECT client = ClientRect(menu);
  EXPECT_EQ(client.right - client.left, kMenuClientWidth);
  EXPECT_EQ(client.bottom - client.top, kMenuClientHeight);
  CloseWithBox(menu);
  EXPECT_EQ(WaitForExit(updater), std::optional<DWORD>(0));
}

// A script file inside a folder, and no folder inside a folder: start-up walks the whole payload,
// passes over the script instead of taking it for a configuration file, and the update writes it.
TEST_F(MakersTool, TextFileInsideAFolderStartsAndIsUpdated) {
  std::string game = folders_.Make("game");
  ASSERT_TRUE(WriteFileBytes(JoinPath(game, "game.exe"), "MZ game"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath("Script"), "IsInst", "1"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath("Script"), "InstTo", game));

  std::string folder = folders_.Make("source");
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "install.env"),
                             "TITLEBAR\tScript\r\nREG_GLOBAL\tZolmirMkupdate\r\nREG_LOCAL\tScript\r\n"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "insttscr.rct"), MenuPicture()));
  ASSERT_TRUE(CreateDirectoryA(JoinPath(folder, "data").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(JoinPath(folder, "bgm").c_str(), nullptr));
  const std::string script = "*start\r\nmes \"新しい台本\"\r\n";
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "data\\script.txt"), script));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "bgm\\title.ogg"), "ogg"));
  std::string exe = JoinPath(folders_.Make("built"), "Script_Update.exe");
  ASSERT_TRUE(Pack(folder, exe));

  ASSERT_TRUE(UpdateThroughTheMenu(exe, "Script アップデータ", game));

  EXPECT_EQ(ReadFileBytes(JoinPath(game, "data\\script.txt")), std::optional<std::string>(script));
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "bgm\\title.ogg")), std::optional<std::string>("ogg"));
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "game.exe")), std::optional<std::string>("MZ game"));
}

TEST_F(MakersTool, InitThenPackGivesAnUpdaterThatStarts) {
  std::string folder = JoinPath(folders_.Make("source"), "new");
  Process init = StartProgram(ToWindowsPath(ZOLMIR_MKUPDATE_EXE), "init \"" + folder + "\"");
  ASSERT_TRUE(init.valid());
  ASSERT_EQ(WaitForExit(init, Scaled(kPackWaitMs)), std::optional<DWORD>(0));
  std::string exe = JoinPath(folders_.Make("built"), "Init_Update.exe");
  ASSERT_TRUE(Pack(folder, exe));

  Process updater = StartUpdater(exe);
  HWND menu = WaitForWindow(updater.pid(), "#32770", "My Game アップデータ");
  ASSERT_NE(menu, nullptr) << DescribeWindows(updater.pid());
  CloseWithBox(menu);
  EXPECT_EQ(WaitForExit(updater), std::optional<DWORD>(0));
}

// The tool as packaged: mkupdate.exe with Updata.exe beside it packs without --stub, the same
// bytes as with --stub, and the updater it writes starts at its menu.
TEST_F(MakersTool, PackagedToolPacksWithTheStubBesideIt) {
  std::string tool = folders_.Make("tool");
  ASSERT_TRUE(CopyFileA(ToWindowsPath(ZOLMIR_MKUPDATE_EXE).c_str(), JoinPath(tool, "mkupdate.exe").c_str(), TRUE));
  ASSERT_TRUE(CopyFileA(BareUpdaterPath().c_str(), JoinPath(tool, "Updata.exe").c_str(), TRUE));
  std::string folder = folders_.Make("source");
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "install.env"), "TITLEBAR\tBeside\r\n"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "insttscr.rct"), MenuPicture()));
  std::string built = folders_.Make("built");
  std::string with_stub = JoinPath(built, "WithStub_Update.exe");
  ASSERT_TRUE(Pack(folder, with_stub));
  std::string exe = JoinPath(built, "Beside_Update.exe");
  Process packer = StartProgram(JoinPath(tool, "mkupdate.exe"), "pack --out \"" + exe + "\" \"" + folder + "\"");
  ASSERT_TRUE(packer.valid());
  ASSERT_EQ(WaitForExit(packer, Scaled(kPackWaitMs)), std::optional<DWORD>(0));
  std::optional<std::string> packed = ReadFileBytes(exe);
  ASSERT_TRUE(packed.has_value());
  EXPECT_TRUE(packed == ReadFileBytes(with_stub));

  Process updater = StartUpdater(exe);
  HWND menu = WaitForWindow(updater.pid(), "#32770", "Beside アップデータ");
  ASSERT_NE(menu, nullptr) << DescribeWindows(updater.pid());
  CloseWithBox(menu);
  EXPECT_EQ(WaitForExit(updater), std::optional<DWORD>(0));
}

}  // namespace
