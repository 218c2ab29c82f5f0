// End-to-end scenarios of an update that is all or nothing, under Wine: a damaged entry, a full
// disk, a game file held open, a read-only game file, runs killed while staging or committing and
// followed by another run, a run killed inside its commit and finished by the next, two updaters
// for one game at once, a game folder no program may change, a long Japanese folder, and deletion
// lines that would leave the install folder, and a large file rebuilt from its earlier version
// (or already new, or modified by the player). Each reads the whole game folder back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "driver.h"
#include "payload/journal.h"
#include "quiet_run.h"
#include "resource.h"
#include "shell/exit_codes.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr char kNoSpacePrefix[] = "ディスクの空き容量が不足しています。";
constexpr char kGlobal[] = "ZolmirStaged";
constexpr char kSmallDrive[] = "S:\\";
constexpr int kUpdateSlot = IDC_MENU_SLOT1;  // no readme and no DirectX folder: Exit, then Update
constexpr int kExitSlot = IDC_MENU_SLOT0;
constexpr unsigned kStageWaitMs = 60000;

std::string KeyPath(const std::string& local) { return std::string("Software\\") + kGlobal + "\\" + local; }

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

constexpr char kRecoveredNotice[] = "前回のアップデートが途中で終了していたため、続きを完了しました。";
constexpr char kLockedNotice[] = "別のアップデートがこのゲームを更新しています。\n終わってから[再試行]を押してください。";

std::string DeniedText(const std::string& path) {
  return "ファイル[" + path + "]に書き込む権限がありません。\n管理者として実行しているか、フォルダの設定を確かめてください。";
}

std::string InUseText(const std::string& path) {
  return "ファイル[" + path + "]に書き込めません。\nゲームを終了してから[再試行]を押してください。";
}

// EXPECT_EQ on trees prints megabytes; this names the first difference instead.
::testing::AssertionResult SameTree(const std::map<std::string, std::string>& actual,
                                    const std::map<std::string, std::string>& expected) {
  for (const auto& entry : expected) {
    auto found = actual.find(entry.first);
    if (found == actual.end()) return ::testing::AssertionFailure() << entry.first << " is missing";
    if (found->second != entry.second) {
      return ::testing::AssertionFailure() << entry.first << " differs (" << found->second.size() << " bytes, expected "
                                           << entry.second.size() << ")";
    }
  }
  for (const auto& entry : actual) {
    if (!expected.count(entry.first)) return ::testing::AssertionFailure() << entry.first << " should not be there";
  }
  return ::testing::AssertionSuccess();
}

// The tree without the update's own staging folder and journal in progress.
std::map<std::string, std::string> WithoutStaging(std::map<std::string, std::string> tree) {
  for (auto it = tree.begin(); it != tree.end();) {
    const bool ours = it->first.rfind(std::string(kStagingFolderName) + "\\", 0) == 0 ||
                      it->first == std::string(kJournalName) + kTemporarySuffix;
    it = ours ? tree.erase(it) : std::next(it);
  }
  return tree;
}

// What a run has written into its staging folder so far: every temporary's bytes together and
// the largest one's. Staging writes straight to the disk, so the sizes grow as it goes: a signal
// of its own, whatever the window answers meanwhile.
struct StagedSoFar {
  uint64_t total = 0;
  uint64_t largest = 0;
};

void AddStaged(const std::string& folder, StagedSoFar* staged) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.cFileName[0] == '.') continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AddStaged(JoinPath(folder, found.cFileName), staged);
      continue;
    }
    const uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    staged->total += size;
    staged->largest = std::max(staged->largest, size);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

StagedSoFar Staged(const std::string& game) {
  StagedSoFar staged;
  AddStaged(JoinPath(game, kStagingFolderName), &staged);
  return staged;
}

constexpr uint64_t kPlayersFileTime = kDefaultFileTime - 864000000000ull;  // a day before the payload's

class StagedUpdate : public ::testing::Test {
 protected:
  void TearDown() override {
    if (process_.valid() && !WaitForExit(process_, 1)) Kill(process_);
    if (!local_.empty()) DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath(local_));
    if (!game_.empty()) RemoveTree(game_);
    for (const std::string& path : extra_files_) {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }

  bool HaveSmallDrive() { return DirExists(kSmallDrive); }

  // The registered game in `folder` with files data\fNN.dat (old contents) and a save file.
  void MakeGame(const std::string& local, const std::string& folder, int files, size_t size = 64) {
    local_ = local;
    game_ = folder;
    CreateDirectoryA(game_.c_str(), nullptr);
    CreateDirectoryA(JoinPath(game_, "data").c_str(), nullptr);
    for (int i = 1; i <= files; ++i) WriteFileBytes(JoinPath(game_, DataName(i)), "old " + std::to_string(i) + std::string(size, 'o'));
    WriteFileBytes(JoinPath(game_, "save.dat"), "saved game");
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local), "IsInst", "1"));
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local), "InstTo", game_));
  }

  static std::string DataName(int i) {
    char name[32];
    snprintf(name, sizeof name, "data\\f%02d.dat", i);
    return name;
  }

  std::string Title() const { return "Staged " + local_; }
  std::string Caption() const { return Title() + " アップデータ"; }

  Payload BasePayload(const std::string& extra_settings = "") {
    std::string settings = "TITLEBAR\tStaged|" + local_ + "\r\nREG_GLOBAL\t" + kGlobal + "\r\nREG_LOCAL\t" +
                           local_ + "\r\n" + extra_settings;
    return MenuPayload(settings);
  }

  // The game folder after the payload has been written over `old`.
  static std::map<std::string, std::string> Updated(std::map<std::string, std::string> old, const Payload& payload) {
    for (const PayloadEntry& entry : payload.entries) {
      old[entry.name] = entry.kind == PayloadEntry::kFolder ? "" : entry.bytes;
    }
    return old;
  }

  // Starts the updater, presses Update and confirms the folder: the menu, or null.
  HWND StartUpdate(const std::string& exe) {
    ::testing::AssertionResult started = StartUpdateThroughTheMenu(exe, Caption(), game_, &process_, &menu_);
    EXPECT_TRUE(started);
    return started ? menu_ : nullptr;
  }

  // The notice now shown, checked as every error notice: owner, caption, clipboard.
  std::optional<Notice> ExpectErrorNotice(unsigned timeout_ms = kStageWaitMs) {
    std::optional<Notice> notice = WaitForMessageBox(process_.pid(), Caption().c_str(), timeout_ms);
    if (!notice) return notice;
    EXPECT_EQ(Owner(notice->window), menu_);
    EXPECT_EQ(ReadClipboardText(), std::optional<std::string>(notice->text));
    return notice;
  }

  // Starts the updater and presses Update over a folder whose earlier commit a killed run left:
  // the notice that it was finished, checked as every error notice, or nothing (and a failure).
  std::optional<Notice> StartExpectingTheRecoveredNotice(const std::string& exe) {
    process_ = StartUpdater(exe);
    if (!process_.valid()) return std::nullopt;
    menu_ = WaitForWindow(process_.pid(), "#32770", Caption().c_str());
    if (!menu_) return std::nullopt;
    Click(menu_, kUpdateSlot);
    std::optional<Notice> notice = ExpectErrorNotice();
    if (notice) {
      EXPECT_EQ(notice->text, kRecoveredNotice);
    }
    return notice;
  }

  void FinishAtTheEndDialog() {
    HWND end = WaitForWindow(process_.pid(), "#32770", kEndTitle, kStageWaitMs);
    ASSERT_NE(end, nullptr);
    Click(end, IDOK);
    EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(0));
  }

  // "アップデートを中止しました", the menu still there, then Exit.
  void CallOffAndLeave() {
    std::optional<Notice> off = WaitForMessageBox(process_.pid(), Caption().c_str());
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->text, kCalledOffNotice);
    off->Answer(IDOK);
    EXPECT_TRUE(process_.Running());
    EXPECT_TRUE(IsWindowVisible(menu_));
    Click(menu_, kExitSlot);
    EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(0));
  }

  // A program that holds `path` open without sharing, as a running game holds its files: a
  // started helper once it has the file, else an invalid record and a failure.
  static Process HoldFile(const std::string& path) {
    const std::string event_name = "ZolmirHoldFile" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    if (!ready) {
      ADD_FAILURE() << "no event for the helper";
      return Process();
    }
    std::string helper = ZOLMIR_HOLD_FILE_EXE;
    std::replace(helper.begin(), helper.end(), '/', '\\');
    Process holder = StartProgram(helper, "\"" + path + "\" " + event_name);
    const bool took = holder.valid() && WaitForSingleObject(ready, Scaled(kWaitMs)) == WAIT_OBJECT_0;
    CloseHandle(ready);
    if (!took) {
      ADD_FAILURE() << "the helper did not take the file";
      return Process();
    }
    return holder;
  }

  std::string local_, game_;
  std::vector<std::string> extra_files_;
  TempFolders extra_folders_;
  Process process_;
  HWND menu_ = nullptr;
};

TEST_F(StagedUpdate, DamagedFifthEntryOfTenLeavesEveryFileOld) {
  MakeGame("Damage", MakeTempFolder("game"), 10);
  auto old = FolderTree(game_);
  Payload payload = BasePayload();
  payload.AddFolder("data\\").AddFolder("data\\new\\");
  for (int i = 1; i <= 10; ++i) {
    if (i == 5) {
      std::string bad = "\x78\x9C" + Noise(200, 5);  // a zlib header, then no valid deflate data
      payload.AddRaw(DataName(i), 1000, static_cast<int32_t>(bad.size()), bad);
    } else {
      payload.AddFile(DataName(i), "new " + std::to_string(i));
    }
  }
  payload.AddFile("data\\new\\g.dat", "in a new folder");
  std::string exe = BuildUpdater(payload, "damage");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  std::optional<Notice> notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, kDamagedNotice);
  notice->Answer(IDOK);
  EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(kExitFailure));
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
}

TEST_F(StagedUpdate, FullDiskShowsTheSpaceNoticeBeforeWritingAndCancelKeepsTheGame) {
  if (!HaveSmallDrive()) GTEST_SKIP() << "no drive S: (scripts/small-drive needs root to mount a tmpfs)";
  std::string root = "S:\\full";
  RemoveTree(root);
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  extra_folders_.Add(root);
  MakeGame("Full", JoinPath(root, "game"), 5);
  auto old = FolderTree(game_);
  ULARGE_INTEGER free_bytes;
  ASSERT_TRUE(GetDiskFreeSpaceExA(kSmallDrive, &free_bytes, nullptr, nullptr));
  Payload payload = BasePayload();
  payload.AddFolder("data\\");
  // Five files that together outgrow the drive.
  size_t each = static_cast<size_t>(free_bytes.QuadPart / 4);
  for (int i = 1; i <= 5; ++i) payload.AddFile(DataName(i), Noise(each, i));
  std::string exe = BuildUpdater(payload, "full");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  std::optional<Notice> notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text.rfind(kNoSpacePrefix, 0), 0u) << notice->text;
  EXPECT_NE(notice->text.find(" MB"), std::string::npos) << notice->text;
  EXPECT_TRUE(notice->Has(IDRETRY));
  EXPECT_TRUE(notice->Has(IDCANCEL));
  // Nothing has been written while the notice is up.
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
  // Retry checks again and finds the same.
  notice->Answer(IDRETRY);
  notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text.rfind(kNoSpacePrefix, 0), 0u) << notice->text;
  notice->Answer(IDCANCEL);
  CallOffAndLeave();
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
}

TEST_F(StagedUpdate, HeldGameFileShowsTheInUseNoticeAndRetryAfterReleaseUpdatesEverything) {
  MakeGame("Held", MakeTempFolder("game"), 5);
  auto old = FolderTree(game_);
  Payload payload = BasePayload();
  payload.AddFolder("data\\");
  for (int i = 1; i <= 5; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i));
  std::string exe = BuildUpdater(payload, "held");
  ASSERT_FALSE(exe.empty());

  const std::string held = JoinPath(game_, DataName(3));
  Process holder = HoldFile(held);
  ASSERT_TRUE(holder.valid());

  ASSERT_NE(StartUpdate(exe), nullptr);
  std::optional<Notice> notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, InUseText(held));
  EXPECT_TRUE(notice->Has(IDRETRY));
  // Nothing written meanwhile (the held file itself cannot be read while it is held).
  auto now = FolderTree(game_);
  auto old_but_held = old;
  now.erase(DataName(3));
  old_but_held.erase(DataName(3));
  EXPECT_TRUE(SameTree(now, old_but_held));
  // Retry while the file is still held: the same notice again.
  notice->Answer(IDRETRY);
  notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, InUseText(held));
  Kill(holder);
  notice->Answer(IDRETRY);
  FinishAtTheEndDialog();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
}

TEST_F(StagedUpdate, ReadOnlyGameFileIsReplacedAndStaysReadOnly) {
  MakeGame("ReadOnly", MakeTempFolder("game"), 3);
  const std::string read_only = JoinPath(game_, DataName(2));
  ASSERT_TRUE(SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  auto old = FolderTree(game_);
  Payload payload = BasePayload();
  payload.AddFolder("data\\");
  for (int i = 1; i <= 3; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i));
  std::string exe = BuildUpdater(payload, "readonly");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  FinishAtTheEndDialog();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  EXPECT_NE(GetFileAttributesA(read_only.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(GetFileAttributesA(JoinPath(game_, DataName(1)).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// An update that carries files the player already has: those are left as they are (their time
// stamps stay the player's), and only the others are written, one of them of the same size and
// differing only in its last byte, past the first blocks.
TEST_F(StagedUpdate, FilesTheGameAlreadyHasAreLeftAsTheyAre) {
  MakeGame("Unchanged", MakeTempFolder("game"), 0);
  const std::string large = Noise(700000, 31);
  std::string last_changed = large;
  last_changed.back() ^= 1;
  const std::map<std::string, std::string> installed = {{"data\\same.arc", large},
                                                         {"data\\same.txt", "same"},
                                                         {"data\\last.arc", last_changed},
                                                         {"data\\size.txt", "old"}};
  for (const auto& [name, bytes] : installed) {
    ASSERT_TRUE(WriteFileBytes(JoinPath(game_, name), bytes));
    ASSERT_TRUE(SetFileWriteTime(JoinPath(game_, name), kPlayersFileTime));
  }
  const auto old = FolderTree(game_);
  Payload payload = BasePayload();
  payload.AddFolder("data\\").AddFile("data\\same.arc", large).AddFile("data\\same.txt", "same");
  payload.AddFile("data\\last.arc", large).AddFile("data\\size.txt", "newer").AddFile("data\\added.txt", "added");
  const std::string exe = BuildUpdater(payload, "unchanged");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  FinishAtTheEndDialog();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  for (const char* name : {"data\\same.arc", "data\\same.txt"}) {
    EXPECT_EQ(FileWriteTime(JoinPath(game_, name)), std::optional<uint64_t>(kPlayersFileTime)) << name;
  }
  for (const char* name : {"data\\last.arc", "data\\size.txt", "data\\added.txt"}) {
    EXPECT_EQ(FileWriteTime(JoinPath(game_, name)), std::optional<uint64_t>(kDefaultFileTime)) << name;
  }
}

TEST_F(StagedUpdate, RunKilledWhileStagingLeavesTheGameOldAndTheNextRunFinishesCleanly) {
  MakeGame("Killed", MakeTempFolder("game"), 30);
  auto old = FolderTree(game_);
  Payload payload = BasePayload();
  payload.AddFolder("data\\");
  for (int i = 1; i <= 30; ++i) payload.AddFile(DataName(i), Noise(1u << 20, 100 + i));
  std::string exe = BuildUpdater(payload, "killed");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Staged(game_).total >= 1; }, "staging under way", kStageWaitMs));
  Kill(process_);
  ASSERT_LT(Staged(game_).total, 30u << 20) << "staging ended before the kill";

  // Killed while staging: every game file old; only the staging folder and the journal in
  // progress beside them.
  EXPECT_TRUE(SameTree(WithoutStaging(FolderTree(game_)), old));

  ASSERT_NE(StartUpdate(exe), nullptr);
  FinishAtTheEndDialog();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
}

TEST_F(StagedUpdate, RunKilledInsideTheCommitIsFinishedBeforeTheNextRunsConfirmation) {
  // Enough files that the commit takes a while after its journal appears.
  constexpr int kFiles = 1000;
  MakeGame("CommitKilled", MakeTempFolder("game"), kFiles, 16);
  auto old = FolderTree(game_);
  Payload payload = BasePayload();
  payload.AddFolder("data\\");
  for (int i = 1; i <= kFiles; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i));
  std::string exe = BuildUpdater(payload, "commitkilled");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);

  // Killed the moment the journal is published: inside the commit.
  const std::string journal = JoinPath(game_, "Updata.~zj");
  bool appeared = false;
  const DWORD limit = Scaled(kStageWaitMs);
  for (const DWORD start = GetTickCount(); GetTickCount() - start < limit && process_.Running();) {
    if (GetFileAttributesA(journal.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Kill(process_);
      appeared = true;
      break;
    }
  }
  ASSERT_TRUE(appeared) << "no journal appeared";
  ASSERT_TRUE(FileExists(journal)) << "the commit ended before the kill";
  EXPECT_FALSE(SameTree(FolderTree(game_), Updated(old, payload)));

  // The next run finishes that commit as soon as the folder is known, says so, and the answer No
  // is only about the new update.
  std::optional<Notice> notice = StartExpectingTheRecoveredNotice(exe);
  ASSERT_TRUE(notice.has_value());
  EXPECT_TRUE(notice->Has(IDOK));
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  notice->Answer(IDOK);
  std::optional<Notice> confirm = WaitForMessageBox(process_.pid(), Caption().c_str());
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(confirm->text, "[" + game_ + "]をアップデートします");
  confirm->Answer(IDNO);
  CallOffAndLeave();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
}

TEST_F(StagedUpdate, ASecondUpdaterForTheSameGameIsToldAndRetryUpdatesAfterTheFirst) {
  MakeGame("TwoAtOnce", MakeTempFolder("game"), 5);
  auto old = FolderTree(game_);
  Payload patch = BasePayload();
  patch.AddFolder("data\\");
  for (int i = 1; i <= 5; ++i) patch.AddFile(DataName(i), "patched " + std::to_string(i));
  // The DLC's updater has a title of its own (one updater of a title runs at a time anyway) and
  // finds the same game through the same registry key.
  Payload dlc =
      MenuPayload("TITLEBAR\tDLC|" + local_ + "\r\nREG_GLOBAL\t" + kGlobal + "\r\nREG_LOCAL\t" + local_ + "\r\n");
  const std::string dlc_caption = "DLC " + local_ + " アップデータ";
  dlc.AddFolder("data\\").AddFolder("dlc\\");
  dlc.AddFile(DataName(2), "the dlc's own 2").AddFile("dlc\\stage.dat", "a stage of the dlc");
  std::string patch_exe = BuildUpdater(patch, "patch");
  std::string dlc_exe = BuildUpdater(dlc, "dlc");
  ASSERT_FALSE(patch_exe.empty());
  ASSERT_FALSE(dlc_exe.empty());

  // The first updater is at work on the game, waiting at the notice of a file the game holds.
  const std::string held = JoinPath(game_, DataName(3));
  Process holder = HoldFile(held);
  ASSERT_TRUE(holder.valid());
  ASSERT_NE(StartUpdate(patch_exe), nullptr);
  std::optional<Notice> in_use = ExpectErrorNotice();
  ASSERT_TRUE(in_use.has_value());
  EXPECT_EQ(in_use->text, InUseText(held));

  // The second updater: its confirmation, then the notice of the first at work; Retry while the
  // first still is gives the notice again.
  Process second = StartUpdater(dlc_exe);
  ASSERT_TRUE(second.valid());
  HWND second_menu = WaitForWindow(second.pid(), "#32770", dlc_caption.c_str());
  ASSERT_NE(second_menu, nullptr);
  Click(second_menu, kUpdateSlot);
  std::optional<Notice> confirm = WaitForMessageBox(second.pid(), dlc_caption.c_str());
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(confirm->text, "[" + game_ + "]をアップデートします");
  confirm->Answer(IDYES);
  for (int round = 0; round < 2; ++round) {
    std::optional<Notice> locked = WaitForMessageBox(second.pid(), dlc_caption.c_str(), kStageWaitMs);
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(locked->text, kLockedNotice);
    EXPECT_TRUE(locked->Has(IDRETRY));
    EXPECT_TRUE(locked->Has(IDCANCEL));
    EXPECT_EQ(Owner(locked->window), second_menu);
    // Nothing written meanwhile (the held file itself cannot be read while it is held).
    auto now = FolderTree(game_);
    auto old_but_held = old;
    now.erase(DataName(3));
    old_but_held.erase(DataName(3));
    EXPECT_TRUE(SameTree(now, old_but_held));
    if (round == 1) {
      // The game ends, the first updater goes on to its end; then Retry lets the second through.
      Kill(holder);
      in_use->Answer(IDRETRY);
      FinishAtTheEndDialog();
      EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, patch)));
    }
    locked->Answer(IDRETRY);
  }
  HWND end = WaitForWindow(second.pid(), "#32770", kEndTitle, kStageWaitMs);
  ASSERT_NE(end, nullptr);
  Click(end, IDOK);
  EXPECT_EQ(WaitForExit(second), std::optional<DWORD>(0));
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(Updated(old, patch), dlc)));
}

// The folder is one this run may not write: made by scripts/denied-folder so that no program may
// change it (run as root), or by scripts/as-player, which runs this scenario as a user without
// rights over a folder of root's and names it in ZOLMIR_DENIED_GAME. Either way it holds
// data\f01.dat to f03.dat and save.dat, and this scenario cannot change or remove it.
TEST_F(StagedUpdate, AFolderThatCannotBeWrittenGetsThePermissionNotice) {
  const char* given = getenv("ZOLMIR_DENIED_GAME");
  std::string denied = given ? given : ZOLMIR_DENIED_GAME;
  std::replace(denied.begin(), denied.end(), '/', '\\');
  if (!DirExists(denied)) {
    GTEST_SKIP() << "no folder that cannot be written (scripts/denied-folder needs root and chattr)";
  }
  local_ = "Denied";
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local_), "IsInst", "1"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local_), "InstTo", denied));
  game_ = denied;
  auto old = FolderTree(game_);
  ASSERT_EQ(old.size(), 5u);  // data\, three files, the save
  Payload payload = BasePayload();
  payload.AddFolder("data\\");
  for (int i = 1; i <= 3; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i));
  std::string exe = BuildUpdater(payload, "denied");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  std::optional<Notice> notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, DeniedText(JoinPath(game_, DataName(1))));
  EXPECT_TRUE(notice->Has(IDRETRY));
  EXPECT_TRUE(notice->Has(IDCANCEL));
  // Retry looks again and finds the same; Cancel calls the update off.
  notice->Answer(IDRETRY);
  notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, DeniedText(JoinPath(game_, DataName(1))));
  notice->Answer(IDCANCEL);
  CallOffAndLeave();
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
  game_.clear();  // the folder's own script removes it
}

// Killed at several moments of staging a large file into a folder of its own, then another
// updater for the same game runs to its end: nothing but the game is left (no temporary, partial
// or not, no staging folder, no empty folder the killed run made).
TEST_F(StagedUpdate, KillsWhileStagingALargeFileThenAnotherUpdaterLeaveNothingButTheGame) {
  MakeGame("Leftover", MakeTempFolder("game"), 2);
  Payload large = BasePayload();
  large.AddFolder("movie\\").AddGeneratedFile("movie\\m2.dat", 48u << 20, NoiseContent(7));
  std::string large_exe = BuildUpdater(large, "leftover_large");
  ASSERT_FALSE(large_exe.empty());
  Payload patch = BasePayload();
  patch.AddFolder("data\\").AddFile(DataName(1), "patched");
  std::string patch_exe = BuildUpdater(patch, "leftover_patch");
  ASSERT_FALSE(patch_exe.empty());
  for (int quarter = 0; quarter < 3; ++quarter) {
    SCOPED_TRACE(quarter);
    auto old = FolderTree(game_);
    ASSERT_NE(StartUpdate(large_exe), nullptr);
    // Killed inside the large file, at its start, a quarter and a half of the way.
    const uint64_t at = std::max<uint64_t>(1, (48ull << 20) * quarter / 4);
    ASSERT_TRUE(WaitUntil([&] { return Staged(game_).largest >= at; }, "staging that far", kStageWaitMs));
    Kill(process_);
    ASSERT_LT(Staged(game_).largest, 48u << 20) << "staging ended before the kill";
    EXPECT_TRUE(SameTree(WithoutStaging(FolderTree(game_)), [&] {
      auto with_folder = old;
      with_folder["movie\\"] = "";  // made before the kill, named in the journal in progress
      return DirExists(JoinPath(game_, "movie")) ? with_folder : old;
    }()));

    ASSERT_NE(StartUpdate(patch_exe), nullptr);
    FinishAtTheEndDialog();
    EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, patch)));
  }
}

// Killed at several moments after the journal appeared, then the same updater run again: the
// whole new game, with nothing of the update's own left.
TEST_F(StagedUpdate, KilledDuringTheCommitTheNextRunGivesTheWholeNewGame) {
  constexpr int kFiles = 300;
  const std::string folder = MakeTempFolder("game");
  Payload payload;
  std::string exe;
  int killed_in_commit = 0;  // kills that left the journal: the next run had a commit to finish
  for (unsigned delay : {0u, 20u, 80u}) {
    SCOPED_TRACE(delay);
    RemoveTree(folder);
    MakeGame("Commit", folder, kFiles, 4096);
    if (exe.empty()) {
      payload = BasePayload();
      payload.AddFolder("data\\");
      for (int i = 1; i <= kFiles; ++i) payload.AddFile(DataName(i), "new " + std::to_string(i) + Noise(4096, i));
      exe = BuildUpdater(payload, "commit");
      ASSERT_FALSE(exe.empty());
    }
    auto old = FolderTree(game_);
    ASSERT_NE(StartUpdate(exe), nullptr);
    const std::string journal = JoinPath(game_, "Updata.~zj");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(journal) || !process_.Running(); }, "the journal", kStageWaitMs));
    Sleep(delay);
    Kill(process_);
    const bool left_journal = FileExists(journal);
    killed_in_commit += left_journal ? 1 : 0;

    if (left_journal) {
      // The next run finishes that commit as soon as it knows the folder, and says so before it
      // asks about the new update.
      std::optional<Notice> notice = StartExpectingTheRecoveredNotice(exe);
      ASSERT_TRUE(notice.has_value());
      notice->Answer(IDOK);
      std::optional<Notice> confirm = WaitForMessageBox(process_.pid(), Caption().c_str());
      ASSERT_TRUE(confirm.has_value());
      EXPECT_EQ(confirm->text, "[" + game_ + "]をアップデートします");
      confirm->Answer(IDYES);
    } else {
      ASSERT_NE(StartUpdate(exe), nullptr);
    }
    FinishAtTheEndDialog();
    EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, payload)));
  }
  RecordProperty("killed_in_commit", killed_in_commit);
  EXPECT_GT(killed_in_commit, 0) << "every kill came after the commit: nothing was left to finish";
}

// The update's own side names are short: a game folder of 243 bytes in code page 932 is updated;
// a target one byte over the limit gets the long-path notice naming it, and the update is called
// off with the folder untouched.
TEST_F(StagedUpdate, ALongJapaneseFolderIsUpdatedAndOneByteTooLongIsNamed) {
  std::string folder = MakeTempFolder("long");
  extra_folders_.Add(folder);
  std::string part;
  while (folder.size() + 1 + part.size() + 2 <= 243) part += "長";
  while (folder.size() + 1 + part.size() < 243) part += "x";
  folder = JoinPath(folder, part);
  ASSERT_EQ(folder.size(), 243u);
  MakeGame("Long", folder, 2);
  auto old = FolderTree(game_);
  // 243 + 1 + 15 = 259 bytes: the limit itself.
  Payload fits = BasePayload();
  fits.AddFolder("data\\").AddFile(DataName(1), "new 1").AddFile("data\\voice1.ogg", "voice");
  std::string fits_exe = BuildUpdater(fits, "long_fits");
  ASSERT_FALSE(fits_exe.empty());
  ASSERT_NE(StartUpdate(fits_exe), nullptr);
  FinishAtTheEndDialog();
  EXPECT_TRUE(SameTree(FolderTree(game_), Updated(old, fits)));

  old = FolderTree(game_);
  Payload over = BasePayload();
  over.AddFolder("data\\").AddFile(DataName(2), "new 2").AddFile("data\\voice01.ogg", "voice");
  std::string over_exe = BuildUpdater(over, "long_over");
  ASSERT_FALSE(over_exe.empty());
  ASSERT_NE(StartUpdate(over_exe), nullptr);
  std::optional<Notice> notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, "インストール先のパスが長すぎるため、ファイル[" + JoinPath(game_, "data\\voice01.ogg") +
                              "]を書き込めません。\nもっと短い名前のフォルダにインストールしてから、もう一度お試しください。");
  notice->Answer(IDOK);
  CallOffAndLeave();
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
}

TEST_F(StagedUpdate, DeletionLinesThatLeaveTheFolderDeleteNothingOutside) {
  if (!HaveSmallDrive()) GTEST_SKIP() << "no drive S: (scripts/small-drive needs root to mount a tmpfs)";
  // S:\del\game is the game; S:\del and S:\ hold files of their own, and so does C:\.
  std::string root = "S:\\del";
  RemoveTree(root);
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  extra_folders_.Add(root);
  MakeGame("Delete", JoinPath(root, "game"), 1);
  WriteFileBytes(JoinPath(game_, "old.tmp"), "goes");
  std::map<std::string, std::string> outside = {
      {JoinPath(root, "victim.txt"), "parent"}, {JoinPath(root, "other.dat"), "parent other"},
      {"S:\\victim.txt", "drive root"}, {"C:\\victim.txt", "system drive"}};
  for (const auto& file : outside) {
    ASSERT_TRUE(WriteFileBytes(file.first, file.second)) << file.first;
    extra_files_.push_back(file.first);
  }
  auto old = FolderTree(game_);
  Payload payload = BasePayload(
      "[delfiles_afterinst]\r\n..\\*\r\n..\\victim.txt\r\nC:\\victim.txt\r\n\\victim.txt\r\nold.tmp\r\n-\r\n");
  payload.AddFolder("data\\").AddFile(DataName(1), "new 1");
  std::string exe = BuildUpdater(payload, "delete");
  ASSERT_FALSE(exe.empty());
  ASSERT_NE(StartUpdate(exe), nullptr);
  FinishAtTheEndDialog();
  for (const auto& file : outside) {
    EXPECT_EQ(ReadFileBytes(file.first), std::optional<std::string>(file.second)) << file.first;
  }
  auto expected = Updated(old, payload);
  expected.erase("old.tmp");  // the one line inside the folder still deletes
  EXPECT_TRUE(SameTree(FolderTree(game_), expected));
}

// ---------------------------------------------------------------------------------------------
// Updates that carry a large file as a delta from its earlier versions.

// A game archive of a few MB and its versions: changes scattered through it and an insertion
// near the start, different in each.
std::string SceneVersion(int version) {
  std::string bytes = Noise(3u << 20, 77);
  for (size_t at = 4096u * version; at < bytes.size(); at += 400000) bytes[at] ^= static_cast<char>(version);
  return bytes.insert(1000, std::string(5000u * version, static_cast<char>('0' + version)));
}

std::string UnexpectedFileText(const std::string& path) {
  return "ファイル[" + path + "]は、このアップデートで更新できるバージョンではありません。\n"
         "製品版のファイルに戻してから、もう一度アップデートしてください。";
}

class DeltaUpdate : public StagedUpdate {
 protected:
  // The registered game at `scene` (none when null), and the updater that rebuilds its
  // data\scene.arc from version 1 or 2 into version 3, beside a file replaced and one added.
  std::string MakeDeltaGame(const std::string& local, const std::string* scene) {
    MakeGame(local, MakeTempFolder("game"), 2);
    if (scene) {
      EXPECT_TRUE(WriteFileBytes(JoinPath(game_, kScene), *scene));
      EXPECT_TRUE(SetFileWriteTime(JoinPath(game_, kScene), kPlayersFileTime));
    }
    payload_ = BasePayload();
    payload_.AddFolder("data\\").AddFile(DataName(1), "new 1").AddDelta(kScene, {v1_, v2_}, v3_);
    payload_.AddFile("data\\added.dat", "added");
    return BuildUpdater(payload_, "delta");
  }

  // The game folder once updated: every file of the payload, the scene at version 3.
  std::map<std::string, std::string> NewGame(const std::map<std::string, std::string>& old) const {
    std::map<std::string, std::string> expected = Updated(old, payload_);
    expected[kScene] = v3_;
    return expected;
  }

  // The game at `scene` updated: the scene's time stamp is the payload's when it was written,
  // the player's when it was left as it is.
  void UpdatesFrom(const std::string& local, const std::string& scene, uint64_t scene_time = kDefaultFileTime) {
    const std::string exe = MakeDeltaGame(local, &scene);
    ASSERT_FALSE(exe.empty());
    const auto old = FolderTree(game_);
    ASSERT_NE(StartUpdate(exe), nullptr);
    FinishAtTheEndDialog();
    EXPECT_TRUE(SameTree(FolderTree(game_), NewGame(old)));
    EXPECT_EQ(FileWriteTime(JoinPath(game_, kScene)), std::optional<uint64_t>(scene_time));
  }

  static constexpr char kScene[] = "data\\scene.arc";
  const std::string v1_ = SceneVersion(1), v2_ = SceneVersion(2), v3_ = SceneVersion(3);
  Payload payload_;
};

TEST_F(DeltaUpdate, AGameAtTheEarlierVersionBecomesTheNewOne) { UpdatesFrom("DeltaFirst", v1_); }

TEST_F(DeltaUpdate, AGameAtTheSecondOfTwoEarlierVersionsBecomesTheNewOne) { UpdatesFrom("DeltaSecond", v2_); }

// A file the update does not know (one byte changed) is named before anything in the folder
// changes, and the update is called off as the other refusals are.
TEST_F(DeltaUpdate, AModifiedFileIsNamedAndTheGameStaysExactlyAsItWas) {
  std::string modified = v1_;
  modified[modified.size() / 2] ^= 1;
  const std::string exe = MakeDeltaGame("DeltaModified", &modified);
  ASSERT_FALSE(exe.empty());
  const auto old = FolderTree(game_);
  ASSERT_NE(StartUpdate(exe), nullptr);
  std::optional<Notice> notice = ExpectErrorNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, UnexpectedFileText(JoinPath(game_, kScene)));
  notice->Answer(IDOK);
  CallOffAndLeave();
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
  EXPECT_EQ(FileWriteTime(JoinPath(game_, kScene)), std::optional<uint64_t>(kPlayersFileTime));
}

// A game that already has the new file: the rest is updated and the file is not written (its
// time stamp stays the player's, not the payload's).
TEST_F(DeltaUpdate, AGameThatAlreadyHasTheNewFileUpdatesWithoutWritingIt) {
  UpdatesFrom("DeltaAlready", v3_, kPlayersFileTime);
}

// Unattended, the missing file ends the run with its own exit code and the folder as it was.
TEST_F(DeltaUpdate, AMissingFileEndsAQuietRunWithItsExitCode) {
  const std::string exe = MakeDeltaGame("DeltaMissing", nullptr);
  ASSERT_FALSE(exe.empty());
  const auto old = FolderTree(game_);
  const UnattendedRun run = RunUnattended(exe, "/S", Scaled(kStageWaitMs));
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(AsExitCode(kExitUnexpectedFile)));
  EXPECT_TRUE(run.notices.empty());
  EXPECT_TRUE(SameTree(FolderTree(game_), old));
}

}  // namespace
