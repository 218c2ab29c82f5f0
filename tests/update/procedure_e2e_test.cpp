// End-to-end scenarios of the update procedure under Wine: a registered game updated from start
// to end, the manual path through SETUP, the short end dialog and every way of calling off.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "driver.h"
#include "resource.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

// Label of the menu button that ends the updater; CallingOff finds its slot by this text and
// clicks it both while a notice is up and at the very end.
constexpr char kExitLabel[] = "終了";
// Resource IDs of the SETUP dialog's folder edit box and the end dialog's readme check box, under
// shorter names.
constexpr int kSetupFolderEdit = IDC_SETUP_FOLDER;
constexpr int kEndReadmeBox = IDC_END_README;
// How long a readme viewer gets to appear, and how long the test watches for one that must not.
constexpr unsigned kViewerWaitMs = 15000;
// The program a fresh prefix opens .txt files with.
constexpr char kViewerProgram[] = "notepad.exe";
// 2011-11-11 11:11:11 UTC and 2015-05-05 05:05:05 UTC as FILETIME values.
constexpr uint64_t kStageTime = 0x01CCA05E0E8E5D80ull;
// Differs from kStageTime so that each copied file's time stamp can be traced to its own payload
// entry.
constexpr uint64_t kNewFileTime = 0x01D086E73E6BB480ull;

// Ends in CRLF and is compared byte for byte after the update, so the copy must keep the bytes
// exactly as they are.
constexpr char kReadme[] = "デモの説明書\r\n";

// The settings file and the menu picture that every updater here carries first.
Payload UpdatePayload(const std::string& settings) {
  // The payload starts with the settings and the menu picture from MenuPayload; each test then
  // appends its own files and folders.
  return MenuPayload(settings);
}

std::string KeyPath(const std::string& global, const std::string& local) {
  // For example, global "-" and local "ZolmirProcedureShort" give
  // "Software\-\ZolmirProcedureShort", the key used both under HKEY_LOCAL_MACHINE for the
  // registration and under HKEY_CURRENT_USER for [reg].
  return "Software\\" + global + "\\" + local;
}

// A settings value cannot hold a blank: the vertical bar stands for one.
std::string SettingValue(std::string text) {
  // A temporary INI path with a blank, such as "C:\tmp dir\game.ini", becomes
  // "C:\tmp|dir\game.ini"; the TITLEBAR "テスト|ゲーム" and the window title "テスト ゲーム アップデータ" show the
  // bar being read back as a blank.
  std::replace(text.begin(), text.end(), ' ', '|');
  return text;
}

void RegisterGame(const std::string& global, const std::string& local, const std::string& folder) {
  // ASSERT_TRUE in a void helper returns only from the helper, so a failed write does not by
  // itself stop the calling test.
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(global, local), "IsInst", "1"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(global, local), "InstTo", folder));
}

void ForgetGame(const std::string& global, const std::string& local) {
  // Removes both the registration and whatever [reg] wrote, so that a test starts with no key and
  // leaves none behind.
  DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath(global, local));
  DeleteRegTree(HKEY_CURRENT_USER, KeyPath(global, local));
}

// The installed game: its key file, a stage file the update overwrites, a save file that stays,
// and two temporary files of the save folder that the update deletes.
std::string MakeGameFolder(const std::string& tag) {
  std::string game = MakeTempFolder(tag);
  // The results of directory creation are not checked; a failure shows up later as missing files
  // in the assertions.
  CreateDirectoryA(JoinPath(game, "data").c_str(), nullptr);
  CreateDirectoryA(JoinPath(game, "save").c_str(), nullptr);
  CreateDirectoryA(JoinPath(game, "keep").c_str(), nullptr);
  WriteFileBytes(JoinPath(game, "game.exe"), "MZ game");
  WriteFileBytes(JoinPath(game, "data\\stage1.dat"), "old stage");
  WriteFileBytes(JoinPath(game, "keep\\slot1.sav"), "saved game");
  // The update's save\c.tmp joins these two, save\*.tmp in [delfiles_afterinst] deletes all three,
  // and the emptied save folder then goes as well.
  WriteFileBytes(JoinPath(game, "save\\a.tmp"), "temporary");
  WriteFileBytes(JoinPath(game, "save\\b.tmp"), "temporary");
  return game;
}

// Root of the first CD-ROM drive, or "E:\" when the machine has none.
std::string CdromRoot() {
  // The [ini] and [reg] expectations for REP_CDROM and REP_CDROMDRIVE are built from this root;
  // letters are scanned from A, so the first CD-ROM drive wins.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = std::string(1, letter) + ":\\";
    if (GetDriveTypeA(root.c_str()) == DRIVE_CDROM) return root;
  }
  return "E:\\";
}

std::string IniValue(const std::string& file, const std::string& section, const std::string& key) {
  // The "<missing>" default makes an absent key distinguishable from an empty value; values longer
  // than the 511 bytes that fit would come back cut short.
  char value[512];
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "<missing>", value, sizeof value,
                           file.c_str());
  return value;
}

// A window that was not there before and whose title names the readme.
HWND NewReadmeWindow(const std::set<HWND>& before) { return NewWindowTitled(before, "readme"); }

void CloseReadmeViewer(HWND viewer) {
  // Waiting until the window is gone keeps one test's viewer from being counted by the next test.
  PostClose(viewer);
  WaitForWindowGone(viewer);
}

// The running updater with its main menu.
struct Updater {
  // Invalid when StartUpdater failed, in which case menu stays null.
  Process process;
  // The main menu dialog; ExpectNotice requires every notice to be owned by it.
  HWND menu = nullptr;

  // Control ID of the menu slot with this label; the tests treat 0 as meaning there is no such
  // slot.
  int SlotWithLabel(const char* label) const { return MenuSlotWithLabel(menu, label); }
};

// Returns with menu null when the process did not start or its dialog with this title never
// appeared; callers assert on menu before going on.
Updater StartWithMenu(const std::string& exe, const std::string& title) {
  Updater updater;
  updater.process = StartUpdater(exe);
  if (!updater.process.valid()) return updater;
  updater.menu = WaitForWindow(updater.process.pid(), "#32770", title.c_str());
  return updater;
}

// Answers the notice with this caption, after checking its text; false when it did not come.
bool ExpectNotice(Updater& updater, const std::string& caption, const std::string& text, int answer) {
  // WaitForMessageBox gives nothing when no box with this caption appears in time, and the
  // function then returns false without answering.
  std::optional<Notice> notice = WaitForMessageBox(updater.process.pid(), caption.c_str());
  if (!notice) return false;
  EXPECT_EQ(notice->text, text);
  // Checks that the button exists before pressing it, printing the notice text so that a wrong
  // notice can be identified.
  EXPECT_TRUE(notice->Has(answer)) << notice->text;
  EXPECT_EQ(Owner(notice->window), updater.menu);
  // Returns whether the answer was given, so that callers can ASSERT on it.
  return notice->Answer(answer);
}

// ---------------------------------------------------------------------------------------------

class UpdateProcedure : public ::testing::Test {
 protected:
  // The readme relies on the .txt association a player's Windows has.
  void SetUp() override { EnsureTextAssociation(); }
  // Runs after every test, passed or failed, so keys named with Track are deleted even when an
  // assertion stopped the test halfway.
  void TearDown() override {
    for (const auto& key : keys_) ForgetGame(key.first, key.second);
  }
  void Track(const std::string& global, const std::string& local) { keys_.push_back({global, local}); }

 private:
  std::vector<std::pair<std::string, std::string>> keys_;
};

TEST_F(UpdateProcedure, RegisteredGameIsUpdatedFromStartToEnd) {
  const std::string global = "ZolmirProcedure";
  const std::string local = "Full";
  Track(global, local);
  // Clearing the key right after Track also removes keys left by an earlier run that did not reach
  // TearDown.
  ForgetGame(global, local);
  std::string game = MakeGameFolder("game");
  std::string ini_folder = MakeTempFolder("ini");
  std::string ini_file = JoinPath(ini_folder, "game.ini");
  RegisterGame(global, local, game);

  // Settings are tab-separated name and value lines, followed by [ini], [reg] and
  // [delfiles_afterinst] sections that each end with a line "-"; the odd lines in [ini] and [reg]
  // test how each kind of entry is read, as checked at the end of the test.
  std::string settings =
      "TITLEBAR\tテスト|ゲーム\r\n"
      "REG_GLOBAL\t" + global + "\r\n"
      "REG_LOCAL\t" + local + "\r\n"
      "KEYFILE\tgame.exe\r\n"
      "INI_FILE\t" + SettingValue(ini_file) + "\r\n"
      "INI_SECTION\tGame\r\n"
      "INSTREADME\treadmeを読む\r\n"
      "INSTREADMEFL\treadme.txt\r\n"
      "[ini]\r\n"
      "SavePath=REP_INSTALL\\save\r\n"
      "Twice=REP_INSTALL;REP_INSTALL\r\n"
      "Cd=REP_CDROMDRIVE\\data\r\n"
      "Comment=kept ; trailing comment\r\n"
      " Spaced = value \r\n"
      "NoEquals\r\n"
      "-\r\n"
      "[reg]\r\n"
      "\"SavePath\"=\"REP_INSTALL\\\\save\"\r\n"
      "\"Cd\"=\"REP_CDROMDRIVE\"\r\n"
      "\"CdRoot\"=\"REP_CDROM\"\r\n"
      "\"\"=\"既定値\"\r\n"
      "@=\"passed over\"\r\n"
      "\"Open\"=\"\r\n"
      "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
      "-\r\n"
      "[delfiles_afterinst]\r\n"
      "install.env\r\n"
      "save\\*.tmp\r\n"
      "-\r\n";
  Payload payload = UpdatePayload(settings);
  // stage1.dat already exists in the game folder as "old stage", so it tests overwriting;
  // stage2.dat is new; save\c.tmp only feeds the deletion list.
  payload
      .AddFile("readme.txt", kReadme)
      .AddFolder("data\\")
      .AddFile("data\\stage1.dat", "new stage", kStageTime)
      .AddFile("data\\stage2.dat", "second stage", kNewFileTime)
      .AddFolder("save\\")
      .AddFile("save\\c.tmp", "temporary from the update");
  std::string exe = BuildUpdater(payload, "full");
  ASSERT_FALSE(exe.empty());
  // Snapshot of the work folders, so that NoNewWorkFolders can show the updater removed the one it
  // made.
  std::vector<std::string> work_before = WorkFolders();

  const std::string title = "テスト ゲーム アップデータ";
  Updater updater;
  ASSERT_TRUE(StartUpdateThroughTheMenu(exe, title, game, &updater.process, &updater.menu));
  // INSTREADME adds a readme button ahead of the update button, which pushes it to the second
  // slot; the short-dialog test finds it in the first.
  ASSERT_EQ(updater.SlotWithLabel(kUpdateLabel), IDC_MENU_SLOT2) << "exit, readme, update";

  // Waits up to kExitWaitMs rather than the default time, since the end dialog comes only after
  // the copying and the INI and registry writes.
  HWND end = WaitForWindow(updater.process.pid(), "#32770", kEndTitle, kExitWaitMs);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(Owner(end), updater.menu);
  EXPECT_EQ(ControlText(end, kEndReadmeBox), "readmeを読む");
  EXPECT_EQ(CheckState(end, kEndReadmeBox), BST_UNCHECKED);
  // 0xFFFF is the ID a dialog's static text gets when it is declared as -1; with INSTREADME set,
  // the text has a second line asking for a choice.
  EXPECT_EQ(ControlText(end, 0xFFFF),
            "インストールを終了しました。\n以下のメニューを選択してＯＫを押して下さい。");
  ASSERT_TRUE(SetCheckState(end, kEndReadmeBox, true));
  // Windows and viewer processes are recorded before OK, so that only what appears afterwards
  // counts as the readme viewer.
  std::set<HWND> before = AllVisibleWindows();
  const std::set<DWORD> viewers_before = ProcessesNamed(kViewerProgram);
  Click(end, IDOK);

  HWND viewer = nullptr;
  // The lambda stores the window it finds so that it can be closed below; EXPECT rather than
  // ASSERT lets the file checks run even when no viewer appears.
  EXPECT_TRUE(WaitUntil([&] { return (viewer = NewReadmeWindow(before)) != nullptr; },
                        "a readme viewer window", kViewerWaitMs));
  EXPECT_EQ(WaitForExit(updater.process), std::optional<DWORD>(0));
  // A changed set of notepad processes shows the readme was opened through the .txt association
  // rather than shown by the updater itself.
  EXPECT_NE(ProcessesNamed(kViewerProgram), viewers_before) << "the viewer runs another program";
  if (viewer) CloseReadmeViewer(viewer);
  EXPECT_TRUE(NoNewWorkFolders(work_before));

  // Files with their payload time stamps; the existing stage overwritten.
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "data\\stage1.dat")), std::optional<std::string>("new stage"));
  EXPECT_EQ(FileWriteTime(JoinPath(game, "data\\stage1.dat")), std::optional<uint64_t>(kStageTime));
  EXPECT_EQ(FileWriteTime(JoinPath(game, "data\\stage2.dat")), std::optional<uint64_t>(kNewFileTime));
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "readme.txt")), std::optional<std::string>(kReadme));
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "keep\\slot1.sav")), std::optional<std::string>("saved game"));
  // [delfiles_afterinst]: the settings copy and save\*.tmp deleted, the emptied save removed.
  EXPECT_FALSE(FileExists(JoinPath(game, "install.env")));
  EXPECT_FALSE(DirExists(JoinPath(game, "save")));
  EXPECT_TRUE(DirExists(JoinPath(game, "keep")));

  // [ini]: first occurrence only, nothing trimmed, the comment kept, the line without "=" skipped.
  std::string cd = CdromRoot();
  EXPECT_EQ(IniValue(ini_file, "Game", "SavePath"), game + "\\save");
  // Only the first REP_INSTALL in a value is replaced: "REP_INSTALL;REP_INSTALL" becomes the game
  // folder followed by ";REP_INSTALL" unchanged.
  EXPECT_EQ(IniValue(ini_file, "Game", "Twice"), game + ";REP_INSTALL");
  // In [ini], REP_CDROMDRIVE becomes the drive root, here followed by the "\data" from the
  // setting.
  EXPECT_EQ(IniValue(ini_file, "Game", "Cd"), cd + "\\data");
  // The raw bytes are read as well, because the profile API alone cannot show whether a comment or
  // an unparsed line reached the file.
  std::optional<std::string> ini_bytes = ReadFileBytes(ini_file);
  ASSERT_TRUE(ini_bytes.has_value());
  EXPECT_EQ(IniValue(ini_file, "Game", "Comment"), "kept ; trailing comment");
  EXPECT_NE(ini_bytes->find("kept ; trailing comment\r\n"), std::string::npos) << *ini_bytes;
  // The blanks go to the INI writer untouched; the profile functions themselves drop them.
  EXPECT_EQ(IniValue(ini_file, "Game", "Spaced"), "value");
  EXPECT_EQ(ini_bytes->find("NoEquals"), std::string::npos) << *ini_bytes;

  // [reg]: un-escaped, substituted, the default value, "@=" passed over, open data empty.
  const std::string key = KeyPath(global, local);
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "SavePath"), std::optional<std::string>(game + "\\save"));
  // In [reg] the same REP_CDROMDRIVE comes out as the root followed by "DRIVE", as though
  // REP_CDROM had been replaced and the rest left as it was.
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "Cd"), std::optional<std::string>(cd + "DRIVE"));
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "CdRoot"), std::optional<std::string>(cd));
  // The name "" writes the key's default value.
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, ""), std::optional<std::string>("既定値"));
  // "Open"=" has no closing quote and stores an empty string.
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "Open"), std::optional<std::string>(""));
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "Quote"), std::optional<std::string>("say \"hi\""));
  // "@" creates no value of that name, so ReadRegType finds none.
  EXPECT_EQ(ReadRegType(HKEY_CURRENT_USER, key, "@"), std::nullopt);
}

TEST_F(UpdateProcedure, ShortEndDialogIniInWindowsDirectoryAndNoRegistryWrites) {
  // REG_GLOBAL and INI_FILE keep their default "-".
  const std::string local = "ZolmirProcedureShort";
  // Tracked under "-" because that is the global part of the key when REG_GLOBAL keeps its
  // default.
  Track("-", local);
  ForgetGame("-", local);
  std::string game = MakeGameFolder("game");
  RegisterGame("-", local, game);
  // With INI_FILE and INI_SECTION left at their defaults, the writes land in a file named "-" in
  // the Windows directory, in section "-"; deleting it first makes sure the value read back was
  // written by this run.
  std::string windows_ini = JoinPath(WindowsDirectory(), "-");
  DeleteFileA(windows_ini.c_str());

  std::string settings =
      "TITLEBAR\tShort\r\n"
      "REG_LOCAL\t" + local + "\r\n"
      "[ini]\r\nShortKey=REP_INSTALL\r\n-\r\n"
      "[reg]\r\n\"Name\"=\"Data\"\r\n-\r\n";
  Payload payload = UpdatePayload(settings);
  payload.AddFile("data\\stage1.dat", "new stage");
  std::string exe = BuildUpdater(payload, "short");
  ASSERT_FALSE(exe.empty());

  Updater updater;
  ASSERT_TRUE(StartUpdateThroughTheMenu(exe, "Short アップデータ", game, &updater.process, &updater.menu));
  // Without INSTREADME the menu has no readme button, so the update button moves up to the first
  // slot.
  ASSERT_EQ(updater.SlotWithLabel(kUpdateLabel), IDC_MENU_SLOT1) << "no readme button";
  HWND end = WaitForWindow(updater.process.pid(), "#32770", kEndTitle, kExitWaitMs);
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(ControlExists(end, kEndReadmeBox));
  // One line only, without the request to choose, since there is nothing to choose.
  EXPECT_EQ(ControlText(end, 0xFFFF), "インストールを終了しました。");
  const std::set<DWORD> viewers_before = ProcessesNamed(kViewerProgram);
  Click(end, IDOK);
  EXPECT_EQ(WaitForExit(updater.process), std::optional<DWORD>(0));
  // The readme would have been opened before the updater ended.
  EXPECT_EQ(ProcessesNamed(kViewerProgram), viewers_before);

  EXPECT_EQ(IniValue(windows_ini, "-", "ShortKey"), game);
  // Removed again so that the Windows directory keeps no leftover file.
  DeleteFileA(windows_ini.c_str());
  // The [reg] entry was given, yet no HKEY_CURRENT_USER key exists under "-", although the
  // registration under "-" was found.
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, KeyPath("-", local)));
  // install.env stays: no [delfiles_afterinst] list.
  EXPECT_TRUE(FileExists(JoinPath(game, "install.env")));
}

TEST_F(UpdateProcedure, CloseBoxOfEndDialogOpensNoReadmeAndStillSucceeds) {
  const std::string global = "ZolmirProcedure";
  const std::string local = "CloseBox";
  Track(global, local);
  ForgetGame(global, local);
  std::string game = MakeGameFolder("game");
  RegisterGame(global, local, game);
  std::string settings = "TITLEBAR\tClose\r\nREG_GLOBAL\t" + global + "\r\nREG_LOCAL\t" + local +
                         "\r\nINSTREADME\treadme\r\n";
  Payload payload = UpdatePayload(settings);
  payload.AddFile("readme.txt", kReadme);
  std::string exe = BuildUpdater(payload, "closebox");
  ASSERT_FALSE(exe.empty());

  Updater updater;
  ASSERT_TRUE(StartUpdateThroughTheMenu(exe, "Close アップデータ", game, &updater.process, &updater.menu));
  HWND end = WaitForWindow(updater.process.pid(), "#32770", kEndTitle, kExitWaitMs);
  ASSERT_NE(end, nullptr);
  // The box is checked, yet leaving through the close box must not open the readme.
  ASSERT_TRUE(SetCheckState(end, kEndReadmeBox, true));
  const std::set<DWORD> viewers_before = ProcessesNamed(kViewerProgram);
  // The close box counts as a normal end, and the exit code is still 0.
  CloseWithBox(end);
  EXPECT_EQ(WaitForExit(updater.process), std::optional<DWORD>(0));
  // The readme would have been opened before the updater ended.
  EXPECT_EQ(ProcessesNamed(kViewerProgram), viewers_before);
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "readme.txt")), std::optional<std::string>(kReadme));
}

TEST_F(UpdateProcedure, ManualChoiceUpdatesTheTypedFolder) {
  const std::string global = "ZolmirProcedure";
  const std::string local = "Manual";
  Track(global, local);
  ForgetGame(global, local);
  // The game is not registered, so the lookup reports it missing and only the SETUP dialog can
  // lead to this folder.
  std::string game = MakeGameFolder("typed");
  std::string settings = "TITLEBAR\tManual|Game\r\nREG_GLOBAL\t" + global + "\r\nREG_LOCAL\t" +
                         local + "\r\nKEYFILE\tgame.exe\r\n";
  Payload payload = UpdatePayload(settings);
  payload.AddFile("data\\stage1.dat", "new stage", kStageTime);
  std::string exe = BuildUpdater(payload, "manual");
  ASSERT_FALSE(exe.empty());

  const std::string title = "Manual Game アップデータ";
  Updater updater = StartWithMenu(exe, title);
  ASSERT_NE(updater.menu, nullptr);
  Click(updater.menu, updater.SlotWithLabel(kUpdateLabel));
  ASSERT_TRUE(ExpectNotice(updater, title, kNotInstalledNotice, IDOK));
  // The bar in TITLEBAR "Manual|Game" is read back as a blank, so the question names "Manual
  // Game".
  ASSERT_TRUE(ExpectNotice(updater, title, ManualQuestion("Manual Game"), IDYES));
  HWND setup = WaitForWindow(updater.process.pid(), "#32770", kSetupTitle);
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(SetControlText(setup, kSetupFolderEdit, game));
  Click(setup, IDOK);
  // The typed folder gets the same confirmation as a registered one, and the copy starts only
  // after yes.
  ASSERT_TRUE(ExpectNotice(updater, title, Confirmation(game), IDYES));
  HWND end = WaitForWindow(updater.process.pid(), "#32770", kEndTitle, kExitWaitMs);
  ASSERT_NE(end, nullptr);
  Click(end, IDOK);
  EXPECT_EQ(WaitForExit(updater.process), std::optional<DWORD>(0));
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "data\\stage1.dat")), std::optional<std::string>("new stage"));
  EXPECT_EQ(FileWriteTime(JoinPath(game, "data\\stage1.dat")), std::optional<uint64_t>(kStageTime));
}

// Every way of calling off: its notices in order, then "アップデートを中止しました", nothing
// written, and the menu still open and working.
struct CallOffCase {
  // Row name, also used in the registry key and in the instance name.
  const char* name;
  // When true the game folder is registered; otherwise the lookup fails and the path goes on to
  // the manual choice.
  bool registered;
  // Settings lines placed after REG_LOCAL and before the [reg] section that would reveal a write.
  const char* extra_settings;
  // Steps after the update click: a notice text (null: the SETUP dialog, cancelled) and the answer.
  std::vector<std::pair<const char*, int>> steps;
};
// Test lists and failure messages name the row.
void PrintTo(const CallOffCase& row, std::ostream* out) { *out << row.name; }

const char kGameName[] = "Stop";
const char kGameTitle[] = "Stop アップデータ";
// Markers for texts known only at run time: the confirmation names the temporary game folder, and
// the manual question is built from kGameName.
const char kConfirmMarker[] = "<confirmation>";
const char kManualMarker[] = "<manual>";

// Each step list is one path to calling off; KeyFileMissing, for instance, registers the game but
// names a key file that is not in it, so the folder is refused and the manual choice declined.
std::vector<CallOffCase> CallOffCases() {
  return {
      {"ConfirmationDeclined", true, "", {{kConfirmMarker, IDNO}}},
      {"NotInstalledManualDeclined", false, "",
       {{kNotInstalledNotice, IDOK}, {kManualMarker, IDNO}}},
      {"SetupCancelled", false, "", {{kNotInstalledNotice, IDOK}, {kManualMarker, IDYES}, {nullptr, IDCANCEL}}},
      {"VersionGateRefused", true, "CHKREG\tVersion\r\nCHKREGVER\t1\r\nCHKREGVERHIGH\t1\r\n",
       {{kTooOldNotice, IDOK}}},
      {"KeyFileMissing", true, "KEYFILE\tmissing.exe\r\n",
       {{"インストール先が特定できませんでした\n本体プログラムをインストールしてから実行してください", IDOK},
        {kManualMarker, IDNO}}},
  };
}

// Derives from UpdateProcedure for its SetUp and TearDown, so each row's tracked key is deleted
// afterwards.
class CallingOff : public UpdateProcedure, public ::testing::WithParamInterface<CallOffCase> {};

TEST_P(CallingOff, ShowsItsNoticesAndKeepsTheMenuWorking) {
  const CallOffCase& c = GetParam();
  const std::string global = "ZolmirProcedure";
  // A key per row keeps rows from seeing each other's registration or writes.
  const std::string local = std::string("Stop") + c.name;
  Track(global, local);
  ForgetGame(global, local);
  std::string game = MakeGameFolder("game");
  if (c.registered) RegisterGame(global, local, game);
  // The [reg] line would write "Written" if the update ever went through; its absence is checked
  // at the end.
  std::string settings = std::string("TITLEBAR\t") + kGameName + "\r\nREG_GLOBAL\t" + global +
                         "\r\nREG_LOCAL\t" + local + "\r\n" + c.extra_settings +
                         "[reg]\r\n\"Written\"=\"yes\"\r\n-\r\n";
  Payload payload = UpdatePayload(settings);
  payload.AddFile("data\\stage1.dat", "new stage");
  std::string exe = BuildUpdater(payload, "stop");
  ASSERT_FALSE(exe.empty());

  Updater updater = StartWithMenu(exe, kGameTitle);
  ASSERT_NE(updater.menu, nullptr);
  int update_slot = updater.SlotWithLabel(kUpdateLabel);
  int exit_slot = updater.SlotWithLabel(kExitLabel);
  // Both slots must exist: exit is clicked while a notice is up and again to end the test.
  ASSERT_NE(update_slot, 0);
  ASSERT_NE(exit_slot, 0);

  // Twice: the second round shows the menu still works after calling off.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Click(updater.menu, update_slot);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      // A null text stands for the SETUP dialog; waiting until it is gone keeps the next notice
      // lookup from racing it.
      if (!step.first) {
        HWND setup = WaitForWindow(updater.process.pid(), "#32770", kSetupTitle);
        ASSERT_NE(setup, nullptr);
        Click(setup, step.second);
        ASSERT_TRUE(WaitForWindowGone(setup));
        continue;
      }
      std::string text = step.first;
      if (text == kConfirmMarker) text = Confirmation(game);
      if (text == kManualMarker) text = ManualQuestion(kGameName);
      // On the first notice only, the exit button is clicked and a close is posted to the menu;
      // the running process and visible menu checked after the round show that both were ignored.
      if (i == 0) {
        // While the update runs, the menu ignores its buttons and its close box.
        ASSERT_TRUE(WaitForMessageBox(updater.process.pid(), kGameTitle).has_value());
        Click(updater.menu, exit_slot);
        PostClose(updater.menu);
      }
      ASSERT_TRUE(ExpectNotice(updater, kGameTitle, text, step.second)) << text;
    }
    // Every path ends with the called-off notice, answered with OK.
    ASSERT_TRUE(ExpectNotice(updater, kGameTitle, kCalledOffNotice, IDOK));
    // No further notice may follow it, so the updater is back at its menu before the next round.
    ASSERT_TRUE(WaitUntil([&] { return !FindMessageBox(updater.process.pid(), nullptr); },
                          "no notice after calling off"));
    EXPECT_TRUE(updater.process.Running());
    EXPECT_TRUE(IsWindowVisible(updater.menu));
  }

  // install.env never reaches the game folder when the update is called off.
  EXPECT_FALSE(FileExists(JoinPath(game, "install.env")));
  // The old stage stays, so no payload file was copied in either round.
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "data\\stage1.dat")), std::optional<std::string>("old stage"));
  EXPECT_EQ(ReadRegType(HKEY_CURRENT_USER, KeyPath(global, local), "Written"), std::nullopt);
  // Clicking exit after two rounds of calling off ends the updater normally, with exit code 0.
  Click(updater.menu, exit_slot);
  EXPECT_EQ(WaitForExit(updater.process), std::optional<DWORD>(0));
}

// Instances are named after their rows, so the names in CallOffCases must be valid gtest parameter
// names.
INSTANTIATE_TEST_SUITE_P(Paths, CallingOff, ::testing::ValuesIn(CallOffCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
