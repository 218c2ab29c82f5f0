// End-to-end scenarios of quiet mode under Wine: `/S` updates a registered game, `/S /D=` a folder
// the registry does not know, and every failure that can be made here ends by itself with its
// documented code, the game as it was and the run's log naming the step. A held file's notice
// names the program, started from the game's folder, that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "driver.h"
#include "quiet_run.h"
#include "resource.h"
#include "shell/exit_codes.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr char kGlobal[] = "ZolmirQuiet";
constexpr char kSmallDrive[] = "S:\\";
constexpr char kHolderName[] = "game.exe";
constexpr int kGameFiles = 5;
constexpr int kHeldFile = 3;
constexpr unsigned kRunWaitMs = 60000;

// Builds the registry path shared by the install values under HKLM and the Ver and Path values
// under HKCU; for example, local "Registered" gives "Software\ZolmirQuiet\Registered".
std::string KeyPath(const std::string& local) { return std::string("Software\\") + kGlobal + "\\" + local; }

// A blank in a setting's value is written as "|".
std::string SettingValue(std::string text) {
  // For example, "my games\x" becomes "my|games\x". The same rule turns INSTTO "Quiet|Game" into
  // "Quiet Game" and TITLEBAR "Quiet|Twice" into the caption "Quiet Twice".
  std::replace(text.begin(), text.end(), ' ', '|');
  return text;
}

std::string DataName(int i) {
  char name[32];
  // With %02d, i = 3 gives "data\f03.dat". The names stay two digits up to 99.
  snprintf(name, sizeof name, "data\\f%02d.dat", i);
  return name;
}

std::string Noise(size_t size, unsigned seed) {
  // The seed fixes the generator, so a given (size, seed) pair always yields the same bytes. Each
  // byte keeps the low 8 bits of one 32-bit draw.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string HoldFileHelper() {
  // The build supplies the path with forward slashes. Turning them into backslashes gives
  // CopyFileA and StartProgram the Windows form.
  std::string helper = ZOLMIR_HOLD_FILE_EXE;
  std::replace(helper.begin(), helper.end(), '/', '\\');
  return helper;
}

::testing::AssertionResult SameTree(const std::map<std::string, std::string>& actual,
                                    const std::map<std::string, std::string>& expected) {
  // Compares in both directions: first every expected entry must be present with equal content,
  // then no extra entry may exist. The first mismatch is reported by its relative name.
  for (const auto& entry : expected) {
    auto found = actual.find(entry.first);
    if (found == actual.end()) return ::testing::AssertionFailure() << entry.first << " is missing";
    if (found->second != entry.second) return ::testing::AssertionFailure() << entry.first << " differs";
  }
  for (const auto& entry : actual) {
    if (!expected.count(entry.first)) return ::testing::AssertionFailure() << entry.first << " should not be there";
  }
  return ::testing::AssertionSuccess();
}

std::map<std::string, std::string> Updated(std::map<std::string, std::string> old, const Payload& payload) {
  // Payload entries add to or overwrite the old tree, and folders get an empty string as content.
  // Files the payload does not name, such as save.dat, keep their old content.
  for (const PayloadEntry& entry : payload.entries) old[entry.name] = entry.kind == PayloadEntry::kFolder ? "" : entry.bytes;
  return old;
}

// The last line of a log is its exit code.
::testing::AssertionResult EndsWithExitCode(const std::optional<std::vector<std::string>>& log, int code) {
  // A nullopt log means it was missing or not valid UTF-8. For code 0 the last line must read
  // exactly "exit code 0".
  if (!log) return ::testing::AssertionFailure() << "no readable UTF-8 log";
  if (log->empty()) return ::testing::AssertionFailure() << "the log is empty";
  const std::string expected = "exit code " + std::to_string(code);
  if (log->back() != expected) return ::testing::AssertionFailure() << "last line \"" << log->back() << "\"";
  return ::testing::AssertionSuccess();
}

std::string DescribeLog(const std::optional<std::vector<std::string>>& log) {
  // Joins the lines with "\n" for failure messages. An unreadable log gives an empty string.
  std::string text;
  if (log) {
    for (const std::string& line : *log) text += line + "\n";
  }
  return text;
}

class QuietMode : public ::testing::Test {
 protected:
  // Records the work folders that already exist, so NoNewWorkFolders can tell whether a run left
  // one behind.
  void SetUp() override { work_folders_ = WorkFolders(); }

  void TearDown() override {
    holders_.clear();
    // ini_file_ is set only once Settings has run, so tests that never built settings delete no
    // INI file.
    if (!ini_file_.empty()) DeleteFileA(ini_file_.c_str());
    // local_ stays empty when MakeGame was never called, as in the missing-settings test. Then no
    // registry key is touched.
    if (!local_.empty()) {
      DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath(local_));
      DeleteRegTree(HKEY_CURRENT_USER, KeyPath(local_));
    }
  }

  // The game in `folder`: old data files and a save, registered or not, no version value.
  void MakeGame(const std::string& local, const std::string& folder, bool registered) {
    // local_ and game_ are read by Settings, KeyPath callers and the expectations, so MakeGame
    // must come before GamePayload or Settings.
    local_ = local;
    game_ = folder;
    // Keys left by an earlier run are removed, so the registry starts with only what this call
    // writes.
    DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath(local_));
    DeleteRegTree(HKEY_CURRENT_USER, KeyPath(local_));
    CreateDirectoryA(game_.c_str(), nullptr);
    CreateDirectoryA(JoinPath(game_, "data").c_str(), nullptr);
    // The game's files hold "old N" while the payload holds "new N", so SameTree can tell whether
    // each file was replaced.
    for (int i = 1; i <= kGameFiles; ++i) WriteFileBytes(JoinPath(game_, DataName(i)), "old " + std::to_string(i));
    // save.dat is not in any payload. It must come through every run unchanged.
    WriteFileBytes(JoinPath(game_, "save.dat"), "saved game");
    // Only a registered game has IsInst and InstTo under HKLM. An unregistered one can be reached
    // only through /D=.
    if (registered) {
      ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local), "IsInst", "1"));
      ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local), "InstTo", game_));
    }
  }

  void SetVersion(int version) {
    // Writes Ver under HKCU. The CHKREG settings in the failure table read this value.
    ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, KeyPath(local_), "Ver", std::to_string(version)));
  }

  // Settings with an INI entry (a bare name: the Windows directory's file) and a registry value
  // that name the install folder, and a readme the end dialog would offer.
  std::string Settings(const std::string& extra = "", const std::string& ini_setting = "") {
    // The INI name includes local_ so that each test has its own file. It is deleted first so
    // ExpectNothingApplied can require its absence after a failed run.
    const std::string ini_name = "zolmir_quiet_" + local_ + ".ini";
    ini_file_ = JoinPath(WindowsDirectory(), ini_name);
    DeleteFileA(ini_file_.c_str());
    // Settings are name-tab-value lines ending in CRLF. extra is placed before the [ini] and [reg]
    // sections. ExpectDirectivesWritten checks that both Path entries receive the install folder
    // in place of REP_INSTALL.
    return "TITLEBAR\tQuiet|" + local_ + "\r\nREG_GLOBAL\t" + kGlobal + "\r\nREG_LOCAL\t" + local_ +
           "\r\nINI_FILE\t" + (ini_setting.empty() ? ini_name : ini_setting) +
           "\r\nINI_SECTION\tGame\r\nINSTREADME\tReadme\r\n" + extra +
           "[ini]\r\nPath=REP_INSTALL\r\n-\r\n[reg]\r\n\"Path\"=\"REP_INSTALL\"\r\n-\r\n";
  }

  Payload GamePayload(const std::string& extra = "", const std::string& ini_setting = "") {
    // The payload holds the settings, a data folder, the five "new N" files and readme.txt.
    Payload payload = MenuPayload(Settings(extra, ini_setting));
    payload.AddFolder("data\\");
    for (int i = 1; i <= kGameFiles; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i));
    payload.AddFile("readme.txt", "read me");
    return payload;
  }

  // Assigns log_ and returns it, making a fresh "log" folder each call. ReadRunLog(log_) later
  // reads the file this path names.
  std::string LogPath() { return log_ = JoinPath(folders_.Make("log"), "run.log"); }

  // A copy of the hold-file helper in the game folder, named `exe_name`, holding `file`.
  void HoldFromGameFolder(const std::string& file, const std::string& exe_name = kHolderName) {
    // The copy lives in the game folder under exe_name, and its program path there is what the log
    // and notices are expected to name.
    const std::string copy = JoinPath(game_, exe_name);
    ASSERT_TRUE(CopyFileA(HoldFileHelper().c_str(), copy.c_str(), FALSE)) << copy;
    // The name includes the process id and exe_name, so two holders in one test wait on different
    // events.
    const std::string event_name = "ZolmirQuietHold" + std::to_string(GetCurrentProcessId()) + exe_name;
    // Manual-reset and initially unsignalled. The helper gets the quoted file path and this event
    // name, and the wait below succeeds only once the event is signalled.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(ready, nullptr);
    // The third argument starts the helper from the game folder.
    holders_.push_back(StartProgram(copy, "\"" + file + "\" " + event_name, game_));
    ASSERT_TRUE(holders_.back().valid());
    DWORD signalled = WaitForSingleObject(ready, Scaled(kWaitMs));
    CloseHandle(ready);
    ASSERT_EQ(signalled, WAIT_OBJECT_0) << "the helper did not take the file";
  }

  void ExpectDirectivesWritten(const std::string& folder) {
    // Both directives must have put the folder in place of REP_INSTALL: the HKCU Path value and
    // the INI [Game] Path entry. A missing INI entry reads as "".
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, KeyPath(local_), "Path"), std::optional<std::string>(folder));
    char value[512] = "";
    GetPrivateProfileStringA("Game", "Path", "", value, sizeof value, ini_file_.c_str());
    EXPECT_EQ(std::string(value), folder);
  }

  void ExpectNothingApplied() {
    // A failed run must write neither directive. Because Settings deleted the INI file beforehand,
    // its mere existence counts as a write.
    EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, KeyPath(local_), "Path").has_value());
    EXPECT_FALSE(FileExists(ini_file_));
  }

  // local_ is the REG_LOCAL name, game_ the game folder, ini_file_ the INI path in the Windows
  // directory, and log_ the path from the last LogPath call.
  std::string local_, game_, ini_file_, log_;
  std::vector<std::string> work_folders_;
  TempFolders folders_;
  std::vector<Process> holders_;
};

TEST_F(QuietMode, UpdatesTheRegisteredGameWithoutAnyNoticeAndExitsZero) {
  MakeGame("Registered", folders_.Make("game"), true);
  auto old = FolderTree(game_);
  Payload payload = GamePayload();
  std::string exe = BuildUpdater(payload, "registered");
  // BuildUpdater returns an empty path when the build fails.
  ASSERT_FALSE(exe.empty());

  // RunUnattended returns the exit code, if the run ended within kRunWaitMs, and the text of any
  // notices shown.
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + LogPath() + "\"", kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitUpdated)));
  // The streamed front() is evaluated only when the expectation fails, that is, only when notices
  // is not empty.
  EXPECT_TRUE(run.notices.empty()) << run.notices.front();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  ExpectDirectivesWritten(game_);
  EXPECT_TRUE(NoNewWorkFolders(work_folders_));

  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitUpdated)) << DescribeLog(log);
  EXPECT_TRUE(HasLineWith(*log, "folder found in the registry (InstTo): " + game_)) << DescribeLog(log);
  EXPECT_TRUE(HasLineWith(*log, "space needed: ")) << DescribeLog(log);
  // The expected count is kGameFiles + 3 = 8. "already new: 0" holds because every old file's
  // content differs from the payload's.
  EXPECT_TRUE(HasLineWith(*log, "files staged: " + std::to_string(kGameFiles + 3) + ", already new: 0,"))
      << DescribeLog(log);
  EXPECT_TRUE(HasLineWith(*log, "ini [Game] Path=" + game_)) << DescribeLog(log);
  EXPECT_TRUE(HasLineWith(*log, "\"Path\"=\"" + game_ + "\": written")) << DescribeLog(log);
  // A clean quiet run logs no notice line at all.
  EXPECT_FALSE(HasLineWith(*log, "notice: ")) << DescribeLog(log);
}

// A folder the registry does not know, given as installers take it.
struct GivenCase {
  const char* name;
  // When quoted is set, the /D= value is wrapped in double quotes.
  bool quoted;
  bool make_folder;  // INSTMAKEFOL: the game's own folder goes inside the one given
};

class QuietGivenFolder : public QuietMode, public ::testing::WithParamInterface<GivenCase> {};

TEST_P(QuietGivenFolder, UpdatesTheFolderByTheRulesOfTheManualChoice) {
  const GivenCase& c = GetParam();
  const std::string parent = folders_.Make("my games");
  // With make_folder, /D names the parent and the game must end up in parent\Quiet Game, the
  // INSTTO value with its "|" read as a blank.
  const std::string game = c.make_folder ? JoinPath(parent, "Quiet Game") : parent;
  MakeGame(std::string("Given") + c.name, game, false);
  auto old = FolderTree(game_);
  Payload payload = GamePayload(c.make_folder ? "INSTMAKEFOL\t1\r\nINSTTO\tQuiet|Game\r\n" : "");
  std::string exe = BuildUpdater(payload, "given");
  ASSERT_FALSE(exe.empty());

  // The given text ends with a separator: the rules take it off.
  const std::string given = (c.make_folder ? parent : game) + "\\";
  // /LOG comes before /S here, the reverse of the other tests, so switch order is exercised too.
  const std::string switch_value = c.quoted ? "\"" + given + "\"" : given;
  UnattendedRun run = RunUnattended(exe, "/LOG=\"" + LogPath() + "\" /S /D=" + switch_value, kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitUpdated)));
  EXPECT_TRUE(run.notices.empty()) << run.notices.front();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  ExpectDirectivesWritten(game_);
  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitUpdated)) << DescribeLog(log);
  // The log must state that the folder came from /D rather than from the registry.
  EXPECT_TRUE(HasLineWith(*log, "folder: " + game_ + " (given")) << DescribeLog(log);
}

// Test names come from the name field, for example
// Cases/QuietGivenFolder.UpdatesTheFolderByTheRulesOfTheManualChoice/Quoted.
INSTANTIATE_TEST_SUITE_P(Cases, QuietGivenFolder,
                         ::testing::Values(GivenCase{"Plain", false, false}, GivenCase{"Quoted", true, false},
                                           GivenCase{"GameFolderMade", false, true}),
                         [](const ::testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.name); });

// Each failure: how the game is set up, what the run is given, and the code and log line it ends with.
enum class Given { kRegistry, kDriveRoot, kGameFolder };
// kNone needs no extra setup. Each other value adds one change to the run: a switch, a damaged
// entry, a held file or a small drive.
enum class Trouble { kNone, kBadSwitch, kDamaged, kHeld, kSmallDrive };

struct FailureCase {
  const char* name;
  bool registered;
  const char* extra_settings;
  // Values of 0 and above are written to HKCU Ver by SetVersion before the run.
  int version;  // -1: no version value
  Given given;
  Trouble trouble;
  int code;
  const char* log_part;  // "%s" stands for the game folder
};

// With CHKREGVER 3 and CHKREGVERHIGH 4, Ver 2 and Ver 1 expect kExitVersionTooOld, while Ver 5
// expects kExitAlreadyApplied. GivenWithoutKeyFile asks for game.exe, which MakeGame never
// creates.
const FailureCase kFailures[] = {
    {"NotFound", false, "", -1, Given::kRegistry, Trouble::kNone, kExitGameNotFound,
     "registered folder: not installed"},
    {"VersionTooOld", true, "CHKREG\tVer\r\nCHKREGVER\t3\r\nCHKREGVERHIGH\t4\r\n", 2, Given::kRegistry,
     Trouble::kNone, kExitVersionTooOld, "installed version: 2 (this update takes 3 to 4)"},
    {"AlreadyApplied", true, "CHKREG\tVer\r\nCHKREGVER\t3\r\nCHKREGVERHIGH\t4\r\n", 5, Given::kRegistry,
     Trouble::kNone, kExitAlreadyApplied, "version gate: this update is already applied"},
    {"GivenDriveRoot", false, "", -1, Given::kDriveRoot, Trouble::kNone, kExitFolderRefused,
     "folder refused: C:\\ (a drive root)"},
    {"GivenWithoutKeyFile", false, "KEYFILE\tgame.exe\r\n", -1, Given::kGameFolder, Trouble::kNone,
     kExitFolderRefused, "folder refused: %s (no key file of the game in it)"},
    {"GivenTooOld", false, "CHKREG\tVer\r\nCHKREGVER\t3\r\nCHKREGVERHIGH\t4\r\n", 1, Given::kGameFolder,
     Trouble::kNone, kExitVersionTooOld, "installed version: 1"},
    {"BadSwitch", true, "", -1, Given::kRegistry, Trouble::kBadSwitch, kExitBadCommandLine,
     "switch not understood: /X"},
    {"DamagedPayload", true, "", -1, Given::kRegistry, Trouble::kDamaged, kExitPayloadDamaged,
     "files: the payload damaged"},
    {"HeldFile", true, "", -1, Given::kRegistry, Trouble::kHeld, kExitFileInUse, "held by game.exe"},
    {"NoSpace", true, "", -1, Given::kRegistry, Trouble::kSmallDrive, kExitNoSpace, "files: not enough free space"},
};

class QuietFailure : public QuietMode, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QuietFailure, EndsByItselfWithItsCodeAndLeavesTheGameAsItWas) {
  const FailureCase& c = GetParam();
  std::string folder;
  if (c.trouble == Trouble::kSmallDrive) {
    // Without drive S: the NoSpace case is skipped rather than failed.
    if (!DirExists(kSmallDrive)) GTEST_SKIP() << "no drive S: (scripts/small-drive needs root to mount a tmpfs)";
    const std::string root = "S:\\quiet";
    // Any tree left by an earlier run is removed first, so CreateDirectoryA must succeed. The game
    // then lives at S:\quiet\game.
    RemoveTree(root);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    folders_.Add(root);
    folder = JoinPath(root, "game");
  } else {
    folder = folders_.Make("game");
  }
  MakeGame(std::string("Fail") + c.name, folder, c.registered);
  if (c.version >= 0) SetVersion(c.version);

  Payload payload = GamePayload(c.extra_settings);
  if (c.trouble == Trouble::kDamaged) {
    // The bad entry is 2 + 200 = 202 bytes long, and that length is passed as the third argument.
    std::string bad = "\x78\x9C" + Noise(200, 5);  // a zlib header, then no valid deflate data
    payload.AddRaw("data\\f06.dat", 1000, static_cast<int32_t>(bad.size()), bad);
  }
  if (c.trouble == Trouble::kSmallDrive) {
    ULARGE_INTEGER free_bytes;
    ASSERT_TRUE(GetDiskFreeSpaceExA(kSmallDrive, &free_bytes, nullptr, nullptr));
    // Each file takes a quarter of the free space, so the five together need 5/4 of it. For
    // example, 100 MB free gives five 25 MB files, 125 MB in all.
    const size_t each = static_cast<size_t>(free_bytes.QuadPart / 4);
    for (int i = 1; i <= kGameFiles; ++i) payload.AddFile(DataName(i), Noise(each, i));
  }
  std::string exe = BuildUpdater(payload, "fail");
  ASSERT_FALSE(exe.empty());
  // Computed for every case but used only when a file is held.
  const std::string held = JoinPath(game_, DataName(kHeldFile));
  // Holding comes before the snapshot, so the game.exe copy placed in the game folder is part of
  // old and must still be there afterwards.
  if (c.trouble == Trouble::kHeld) HoldFromGameFolder(held);
  auto old = FolderTree(game_);

  std::string arguments = "/S /LOG=\"" + LogPath() + "\"";
  if (c.trouble == Trouble::kBadSwitch) arguments += " /X";
  if (c.given == Given::kDriveRoot) arguments += " /D=C:\\";
  if (c.given == Given::kGameFolder) arguments += " /D=" + game_;
  UnattendedRun run = RunUnattended(exe, arguments, kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(c.code)));
  EXPECT_TRUE(run.notices.empty()) << run.notices.front();

  // The game tree must match the snapshot taken just before the run.
  auto now = FolderTree(game_);
  if (c.trouble == Trouble::kHeld) {
    // The held file cannot be read while it is held.
    now.erase(DataName(kHeldFile));
    old.erase(DataName(kHeldFile));
  }
  EXPECT_TRUE(SameTree(now, old));
  // No case in the table may apply a directive or leave a work folder.
  ExpectNothingApplied();
  EXPECT_TRUE(NoNewWorkFolders(work_folders_));

  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, c.code)) << DescribeLog(log);
  char part[512];
  // log_part is used as the format string. Parts without "%s" ignore the extra argument, while
  // GivenWithoutKeyFile gets the game folder put in.
  snprintf(part, sizeof part, c.log_part, game_.c_str());
  EXPECT_TRUE(HasLineWith(*log, part)) << part << "\n" << DescribeLog(log);
  if (c.trouble == Trouble::kHeld) {
    // The held case must also name the full path of data\f03.dat.
    EXPECT_TRUE(HasLineWith(*log, "file in use: " + held + ", held by game.exe")) << DescribeLog(log);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuietFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Every file placed, but an INI entry that cannot be written: code 0 only when everything applied.
TEST_F(QuietMode, FailedIniWriteEndsWithTheDirectiveCodeAfterTheFiles) {
  MakeGame("IniFails", folders_.Make("game"), true);
  // The INI_FILE setting names an existing folder, so writing to it must fail. ini_file_ still
  // points at the Windows directory file, which TearDown deletes.
  auto old = FolderTree(game_);
  // A folder in the INI file's place: the write cannot succeed.
  const std::string blocked = folders_.Make("blocked");
  Payload payload = GamePayload("", SettingValue(blocked));
  std::string exe = BuildUpdater(payload, "inifails");
  ASSERT_FALSE(exe.empty());
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + LogPath() + "\"", kRunWaitMs);
  // All files are placed, yet the code is kExitDirectiveFailed rather than kExitUpdated.
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitDirectiveFailed)));
  EXPECT_TRUE(run.notices.empty()) << run.notices.front();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  // The other directives still applied.
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, KeyPath(local_), "Path"), std::optional<std::string>(game_));
  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitDirectiveFailed)) << DescribeLog(log);
  // The failing line names the entry, the value and the blocked path.
  EXPECT_TRUE(HasLineWith(*log, "ini [Game] Path=" + game_ + " in " + blocked + ": failed")) << DescribeLog(log);
}

// A log that cannot be written changes nothing: the update runs and ends as always.
TEST_F(QuietMode, UnwritableLogChangesNothing) {
  MakeGame("NoLog", folders_.Make("game"), true);
  auto old = FolderTree(game_);
  Payload payload = GamePayload();
  std::string exe = BuildUpdater(payload, "nolog");
  ASSERT_FALSE(exe.empty());
  // The log path lies in a folder that does not exist and is never made, so FolderTree of the game
  // is unaffected and still matches Updated.
  const std::string log = JoinPath(JoinPath(game_, "no such folder"), "run.log");
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + log + "\"", kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitUpdated)));
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  // The run must not create the log or its folder.
  EXPECT_FALSE(FileExists(log));
}

// Start-up in quiet mode: a payload without its settings file, and a second updater of the same
// title while the first shows its menu, each end by themselves with their own code.
TEST_F(QuietMode, MissingSettingsFileEndsWithTheStartupCode) {
  // The payload holds only the menu picture and no settings file. MakeGame is never called, so
  // local_ stays empty.
  Payload payload;
  payload.AddFile("insttscr.rct", MenuPicture());
  std::string exe = BuildUpdater(payload, "nosettings");
  ASSERT_FALSE(exe.empty());
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + LogPath() + "\"", kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitStartupUnreadable)));
  EXPECT_TRUE(run.notices.empty()) << run.notices.front();
  EXPECT_TRUE(NoNewWorkFolders(work_folders_));
  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitStartupUnreadable)) << DescribeLog(log);
  // The startup notice is not shown in quiet mode but recorded after "notice: ".
  EXPECT_TRUE(HasLineWith(*log, "notice: 起動に必要なファイルが不足しています。")) << DescribeLog(log);
}

TEST_F(QuietMode, SecondUpdaterEndsWithTheAlreadyRunningCode) {
  MakeGame("Twice", folders_.Make("game"), true);
  auto old = FolderTree(game_);
  std::string exe = BuildUpdater(GamePayload(), "twice");
  ASSERT_FALSE(exe.empty());
  // The first updater starts without switches and shows its menu. Its dialog has the standard
  // #32770 class and a caption built from TITLEBAR.
  Process first = StartProgram(exe, "");
  ASSERT_TRUE(first.valid());
  HWND menu = WaitForWindow(first.pid(), "#32770", ("Quiet " + local_ + " アップデータ").c_str());
  ASSERT_NE(menu, nullptr);
  // The quiet run starts while the first still holds its menu open.
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + LogPath() + "\"", kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitAlreadyRunning)));
  EXPECT_TRUE(run.notices.empty()) << run.notices.front();
  // The second run must leave the game untouched.
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitAlreadyRunning)) << DescribeLog(log);
  EXPECT_TRUE(HasLineWith(*log, "は既に起動中です")) << DescribeLog(log);
  // Closing the menu must let the first updater end with code 0.
  PostClose(menu);
  EXPECT_EQ(WaitForExit(first), std::optional<DWORD>(0));
}

// Two programs started from the game folder: both are named, joined by "、".
TEST_F(QuietMode, EveryProgramFromTheGameFolderIsNamed) {
  MakeGame("TwoHolders", folders_.Make("game"), true);
  Payload payload = GamePayload();
  std::string exe = BuildUpdater(payload, "twoholders");
  ASSERT_FALSE(exe.empty());
  const std::string held = JoinPath(game_, DataName(kHeldFile));
  HoldFromGameFolder(held);
  // The second holder, tool.exe, holds data\f04.dat. The test accepts either order of the two
  // names.
  HoldFromGameFolder(JoinPath(game_, DataName(kHeldFile + 1)), "tool.exe");
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + LogPath() + "\"", kRunWaitMs);
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitFileInUse)));
  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitFileInUse)) << DescribeLog(log);
  EXPECT_TRUE(HasLineWith(*log, "held by game.exe、tool.exe") || HasLineWith(*log, "held by tool.exe、game.exe"))
      << DescribeLog(log);
}

// An updater run from inside the game folder never names itself; a holder started elsewhere is
// not found, and the run says so.
TEST_F(QuietMode, UpdaterInsideTheGameFolderDoesNotNameItself) {
  MakeGame("Inside", folders_.Make("game"), true);
  std::string built = BuildUpdater(GamePayload(), "inside");
  ASSERT_FALSE(built.empty());
  // The updater copy itself sits in the game folder, so the only program started from there is the
  // updater.
  const std::string exe = JoinPath(game_, "Updata.exe");
  ASSERT_TRUE(CopyFileA(built.c_str(), exe.c_str(), FALSE));
  const std::string held = JoinPath(game_, DataName(kHeldFile));
  const std::string event_name = "ZolmirQuietOutside" + std::to_string(GetCurrentProcessId());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(ready, nullptr);
  // Without a working-folder argument the helper runs from its build location, outside the game
  // folder.
  holders_.push_back(StartProgram(HoldFileHelper(), "\"" + held + "\" " + event_name));
  DWORD signalled = WaitForSingleObject(ready, Scaled(kWaitMs));
  CloseHandle(ready);
  ASSERT_EQ(signalled, WAIT_OBJECT_0) << "the helper did not take the file";
  UnattendedRun run = RunUnattended(exe, "/S /LOG=\"" + LogPath() + "\"", kRunWaitMs);
  // The held file still fails the run, with kExitFileInUse.
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitFileInUse)));
  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitFileInUse)) << DescribeLog(log);
  // No holder is found in the game folder, and the updater does not put itself forward.
  EXPECT_TRUE(HasLineWith(*log, "file in use: " + held + ", held by (no program found)")) << DescribeLog(log);
}

// Without /S an unknown switch changes nothing: the menu comes as always.
TEST_F(QuietMode, UnknownSwitchWithoutQuietStartsTheMenu) {
  MakeGame("NotQuiet", folders_.Make("game"), true);
  std::string exe = BuildUpdater(GamePayload(), "notquiet");
  ASSERT_FALSE(exe.empty());
  // /X without /S must be ignored, and the menu appears as in a normal start.
  Process process = StartProgram(exe, "/X /LOG=\"" + LogPath() + "\"");
  ASSERT_TRUE(process.valid());
  HWND menu = WaitForWindow(process.pid(), "#32770", ("Quiet " + local_ + " アップデータ").c_str());
  ASSERT_NE(menu, nullptr);
  PostClose(menu);
  // Closing the menu exits 0, and the log must still end with kExitUpdated's line.
  EXPECT_EQ(WaitForExit(process), std::optional<DWORD>(0));
  auto log = ReadRunLog(log_);
  EXPECT_TRUE(EndsWithExitCode(log, kExitUpdated)) << DescribeLog(log);
}

// The in-use notice names the program started from the game folder; once it has ended, Retry
// completes the update. The log (without /S) records the notice's text in UTF-8.
TEST_F(QuietMode, HeldFileNoticeNamesTheProgramAndRetryAfterItEndsUpdates) {
  MakeGame("Holder", folders_.Make("game"), true);
  // The settings carry no INI, registry or readme entries, and the payload holds only the data
  // folder and files.
  Payload payload = MenuPayload("TITLEBAR\tQuiet|Holder\r\nREG_GLOBAL\t" + std::string(kGlobal) +
                                "\r\nREG_LOCAL\tHolder\r\n");
  payload.AddFolder("data\\");
  for (int i = 1; i <= kGameFiles; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i));
  std::string exe = BuildUpdater(payload, "holder");
  ASSERT_FALSE(exe.empty());
  const std::string held = JoinPath(game_, DataName(kHeldFile));
  HoldFromGameFolder(held);
  auto old = FolderTree(game_);
  // The snapshot is taken after the holder starts, so the game.exe copy is part of it.
  old.erase(DataName(kHeldFile));  // cannot be read while held

  const std::string caption = "Quiet Holder アップデータ";
  Process process = StartProgram(exe, "/LOG=\"" + LogPath() + "\"");
  ASSERT_TRUE(process.valid());
  HWND menu = WaitForWindow(process.pid(), "#32770", caption.c_str());
  ASSERT_NE(menu, nullptr);
  // A slot of 0 means no menu entry carries kUpdateLabel.
  const int update_slot = MenuSlotWithLabel(menu, kUpdateLabel);
  ASSERT_NE(update_slot, 0);
  Click(menu, update_slot);
  std::optional<Notice> confirm = WaitForMessageBox(process.pid(), caption.c_str());
  ASSERT_TRUE(confirm.has_value());
  // Yes confirms the update, and the run goes on to the files and the held-file notice.
  confirm->Answer(IDYES);

  // The text names the held path and kHolderName, the name of the holder's copy in the game
  // folder.
  const std::string expected =
      "ファイル[" + held + "]に書き込めません。\n" + kHolderName + " を終了してから[再試行]を押してください。";
  std::optional<Notice> notice = WaitForMessageBox(process.pid(), caption.c_str(), kRunWaitMs);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, expected);
  EXPECT_TRUE(notice->Has(IDRETRY));
  // Only named: the program still runs.
  EXPECT_TRUE(holders_.front().Running());
  // The holder is killed before Retry, so the second attempt can write the file.
  Kill(holders_.front());
  notice->Answer(IDRETRY);
  // After Retry the end dialog must appear. OK then lets the process exit 0.
  HWND end = WaitForWindow(process.pid(), "#32770", kEndTitle, kRunWaitMs);
  ASSERT_NE(end, nullptr);
  Click(end, IDOK);
  EXPECT_EQ(WaitForExit(process), std::optional<DWORD>(0));
  // The held file too: the payload writes every data file.
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));

  auto log = ReadRunLog(log_);
  ASSERT_TRUE(EndsWithExitCode(log, kExitUpdated)) << DescribeLog(log);
  std::string logged = expected;
  // The log keeps each notice on one line, so the newline in the text becomes a blank.
  std::replace(logged.begin(), logged.end(), '\n', ' ');
  EXPECT_TRUE(HasLineWith(*log, "notice: " + logged)) << DescribeLog(log);
  // Even though Retry succeeded, the log still records the in-use line with the holder's name.
  EXPECT_TRUE(HasLineWith(*log, "file in use: " + held + ", held by game.exe")) << DescribeLog(log);
}

}  // namespace
