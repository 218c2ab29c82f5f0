// An update made by mkupdate pack --from, end to end under Wine: the installed old game becomes
// exactly the new one, file for file, once the player has run the updater.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr unsigned kPackWaitMs = 60000;
constexpr char kKey[] = "Software\\ZolmirMkupdate\\Diff";
constexpr char kSettings[] = "TITLEBAR\tDiff\r\nREG_GLOBAL\tZolmirMkupdate\r\nREG_LOCAL\tDiff\r\n";

std::string ToWindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

bool WriteTree(const std::string& folder, const std::map<std::string, std::string>& tree) {
  for (const auto& [name, bytes] : tree) {
    std::string path = JoinPath(folder, name);
    bool made = name.back() == '\\' ? CreateDirectoryA(path.substr(0, path.size() - 1).c_str(), nullptr) != 0
                                    : WriteFileBytes(path, bytes);
    if (!made) return false;
  }
  return true;
}

class DiffUpdate : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteRegTree(HKEY_LOCAL_MACHINE, kKey);
    DeleteRegTree(HKEY_CURRENT_USER, kKey);
  }

  TempFolders folders_;
};

TEST_F(DiffUpdate, InstalledOldGameBecomesTheNewOne) {
  const std::map<std::string, std::string> old_files = {
      {"game.exe", "MZ old"},       {"readme.txt", "old readme"}, {"old.dat", "dropped"},
      {"data\\", ""},               {"data\\same.dat", "same"},    {"data\\level.dat", "level 1"},
      {"gone\\", ""},               {"gone\\a.dat", "a"},          {"gone\\b.dat", "b"}};
  const std::map<std::string, std::string> new_files = {
      {"install.env", kSettings},  {"insttscr.rct", MenuPicture()}, {"game.exe", "MZ new"},
      {"readme.txt", "new readme"}, {"data\\", ""},                   {"data\\same.dat", "same"},
      {"data\\level.dat", "level 2"}, {"bgm\\", ""},                  {"bgm\\title.ogg", "ogg"}};
  std::string game = folders_.Make("game");
  std::string old_folder = folders_.Make("old");
  std::string new_folder = folders_.Make("new");
  ASSERT_TRUE(WriteTree(game, old_files));
  ASSERT_TRUE(WriteTree(old_folder, old_files));
  ASSERT_TRUE(WriteTree(new_folder, new_files));
  // The unchanged file gets a new time stamp: it is left out of the update all the same.
  ASSERT_TRUE(SetFileWriteTime(JoinPath(new_folder, "data\\same.dat"), 133000000000000000ULL));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kKey, "IsInst", "1"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kKey, "InstTo", game));

  std::string exe = JoinPath(folders_.Make("built"), "Diff_Update.exe");
  Process tool = StartProgram(ToWindowsPath(ZOLMIR_MKUPDATE_EXE), "pack --stub \"" + BareUpdaterPath() + "\" --out \"" + exe +
                                                            "\" --from \"" + old_folder + "\" \"" + new_folder + "\"");
  ASSERT_TRUE(tool.valid());
  ASSERT_EQ(WaitForExit(tool, Scaled(kPackWaitMs)), std::optional<DWORD>(0));
  ASSERT_FALSE(DirExists(exe + ".diff"));

  ASSERT_TRUE(UpdateThroughTheMenu(exe, "Diff アップデータ", game));

  // The new game exactly; install.env is the one the update carried, the new one with the
  // deletions it made, as the updater copies the configuration files too.
  std::map<std::string, std::string> expected = new_files;
  expected["install.env"] = std::string(kSettings) + "[delfiles_afterinst]\r\ngone\\a.dat\r\ngone\\b.dat\r\nold.dat\r\n-\r\n";
  EXPECT_EQ(FolderTree(game), expected);
}

}  // namespace
