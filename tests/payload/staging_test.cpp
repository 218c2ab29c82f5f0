// Unit tests of the staged installation through its hooks: the updater's own install sequence
// (recovery, survey, free space, held files, staging, the journalled commit) with stand-ins for
// the drive, the payload and the notices, and recovery after a run cut off at every point. After
// every failure the game folder is wholly old or wholly new, and once a run finished nothing of
// ours is left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <ostream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "payload/archive.h"
#include "payload/delta_maker.h"
#include "payload/extract_core.h"
#include "payload/install.h"

namespace {

using fixture::BuildArchive;

constexpr uint64_t kStamp = 0x01C417E0DBBE2000ull;
constexpr long kUnlimited = -1;

std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(i % 3 == 0 ? (x >> 24) : 'a' + (i / 7) % 26);
  }
  return data;
}

std::string Local(const std::string& path) {
  std::string local = path;
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

// A scratch game folder whose file operations can fail on request or stop for good after a given
// number of changes (a kill or a power cut: nothing after it reaches the disk).
struct Disk {
  std::string root;
  long changes = 0;          // changes made so far
  long alive_for = kUnlimited;  // changes allowed before the cut; -1 for no cut
  long write_budget = kUnlimited;  // bytes the disk takes before it is full
  int fail_move_at = -1;     // the move (from 0) that fails; -1 for none
  int fail_flush_at = -1;    // the flush (from 0) that fails
  int moves = 0;
  int flushes = 0;
  int questions = 0;         // existence checks through the hooks
  std::multiset<std::string> held_open;  // earlier versions this run holds open (local paths)
  std::vector<std::string> pending_deletes;  // names deleted while their file was held open
  std::multiset<std::string> bases_opened;  // every file opened for reading (local paths)
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  ExtractHooks files;
  CommitHooks hooks;

  Disk();
  ~Disk() { system(("rm -rf '" + root + "'").c_str()); }
  const char* Folder() const { return root.c_str(); }
  std::string Path(const std::string& name) const { return root + "/" + name; }
  bool Dead() const { return alive_for >= 0 && changes >= alive_for; }
  // Counts one change; false when the cut came first and nothing may happen.
  bool Change() {
    if (Dead()) return false;
    ++changes;
    return true;
  }
  void Revive() { alive_for = kUnlimited; }
};

Disk* D(void* c) { return static_cast<Disk*>(c); }

void* Alloc(void*, size_t size) { return malloc(size); }
void Release(void*, void* block) { free(block); }
void* Open(void* c, const char* path) {
  if (!D(c)->Change()) return nullptr;
  return fopen(Local(path).c_str(), "wb");
}
size_t Write(void* c, void* file, const void* data, size_t size) {
  Disk* disk = D(c);
  if (!disk->Change()) return 0;
  size_t take = size;
  if (disk->write_budget >= 0) {
    take = std::min(size, static_cast<size_t>(disk->write_budget));
    disk->write_budget -= static_cast<long>(take);
  }
  return fwrite(data, 1, take, static_cast<FILE*>(file));
}
int Close(void*, void* file) { return fclose(static_cast<FILE*>(file)) == 0 ? 0 : -1; }
void Remove(void* c, const char* path) {
  if (D(c)->Change()) unlink(Local(path).c_str());
}
void SetTime(void*, void*, const char*, uint64_t) {}
int Replace(void*, const char*, const char*) { return -1; }  // staging never replaces
void MakeFolder(void*, const char*) {}
void Progress(void* c, uint32_t file_units, uint32_t overall_units) {
  D(c)->progress.emplace_back(file_units, overall_units);
}

struct stat StatOf(const char* path, bool* found) {
  struct stat info;
  *found = stat(Local(path).c_str(), &info) == 0;
  return info;
}
int FileExists(void*, const char* path) {
  bool found;
  struct stat info = StatOf(path, &found);
  return found && S_ISREG(info.st_mode) ? 1 : 0;
}
int AskExists(void* c, const char* path) {
  ++D(c)->questions;
  return FileExists(c, path);
}
int CreateFolder(void* c, const char* path) {
  if (!D(c)->Change()) return 0;
  return mkdir(Local(path).c_str(), 0777) == 0 ? 1 : 0;
}
void RemoveFolder(void* c, const char* path) {
  if (D(c)->Change()) rmdir(Local(path).c_str());
}
int Flush(void* c, const char* path) {
  Disk* disk = D(c);
  if (disk->Dead() || disk->flushes++ == disk->fail_flush_at) return -1;
  return FileExists(c, path) ? 0 : -1;
}
// Together, in order, up to the first that fails.
int FlushAll(void* c, const char* const* paths, size_t count, size_t* failed) {
  for (size_t i = 0; i < count; ++i) {
    if (Flush(c, paths[i]) != 0) {
      *failed = i;
      return -1;
    }
  }
  return 0;
}
int MoveFile(void* c, const char* from, const char* to) {
  Disk* disk = D(c);
  if (disk->moves++ == disk->fail_move_at || !disk->Change()) return -1;
  bool found;
  StatOf(to, &found);
  if (found) return -1;  // only to a free name
  return rename(Local(from).c_str(), Local(to).c_str()) == 0 ? 0 : -1;
}
// As under Wine, a name of a file this run holds open is deleted only once the file is closed.
bool NamesAHeldFile(Disk* disk, const std::string& local) {
  struct stat named;
  if (stat(local.c_str(), &named) != 0) return false;
  for (const std::string& held : disk->held_open) {
    struct stat info;
    if (stat(held.c_str(), &info) == 0 && info.st_ino == named.st_ino) return true;
  }
  return false;
}
int DeleteFile(void* c, const char* path) {
  Disk* disk = D(c);
  if (!disk->Change()) return -1;
  if (NamesAHeldFile(disk, Local(path))) {
    disk->pending_deletes.push_back(Local(path));
    return 0;
  }
  return unlink(Local(path).c_str()) == 0 ? 0 : -1;
}
int IsReadOnly(void*, const char* path) {
  bool found;
  struct stat info = StatOf(path, &found);
  return found && !(info.st_mode & S_IWUSR) ? 1 : 0;
}
int SetReadOnly(void* c, const char* path) {
  if (!D(c)->Change()) return -1;
  return chmod(Local(path).c_str(), 0444) == 0 ? 0 : -1;
}
// The old file kept as a second name (a hard link), the new one renamed over the target; a cut
// between the two leaves both names of the old file. Counted as one move.
int ReplaceKeeping(void* c, const char* temporary, const char* target, const char* backup) {
  Disk* disk = D(c);
  if (disk->moves++ == disk->fail_move_at || !disk->Change()) return -1;
  if (disk->held_open.count(Local(target))) {
    // The rename over a file open in this run is refused, and the backup made for it cannot be
    // deleted while the file is open: its name stays taken.
    link(Local(target).c_str(), Local(backup).c_str());
    return -1;
  }
  if (link(Local(target).c_str(), Local(backup).c_str()) != 0) return -1;
  if (!disk->Change()) return -1;
  return rename(Local(temporary).c_str(), Local(target).c_str()) == 0 ? 0 : -1;
}
// A change only when there is something to remove.
void RemoveTree(void* c, const char* path) {
  bool found;
  StatOf(path, &found);
  if (found && D(c)->Change()) system(("rm -rf '" + Local(path) + "'").c_str());
}
// The staging folder renamed, its removal left to a thread that, here, never runs: what a run
// killed after its commit leaves. A taken name removes the folder at once.
void RetireTree(void* c, const char* path, const char* retired) {
  bool found;
  StatOf(retired, &found);
  if (found || !D(c)->Change() || rename(Local(path).c_str(), Local(retired).c_str()) != 0) RemoveTree(c, path);
}
// Work "beside" done at once: the stand-ins share one stream per file.
void* StartBeside(void*, void (*work)(void*), void* argument) {
  work(argument);
  return argument;
}
void JoinBeside(void*, void*) {}
void* OpenInput(void*, const char* path) { return fopen(Local(path).c_str(), "rb"); }
size_t ReadInput(void*, void* file, void* buffer, size_t size) {
  return fread(buffer, 1, size, static_cast<FILE*>(file));
}
void CloseInput(void*, void* file) { fclose(static_cast<FILE*>(file)); }
// An earlier version held open: as under Wine, it can be moved but not replaced in one step.
struct HeldBase {
  FILE* file;
  std::string path;
};
void* OpenBase(void* c, const char* path, uint64_t* size) {
  FILE* file = fopen(Local(path).c_str(), "rb");
  if (!file) return nullptr;
  struct stat info;
  fstat(fileno(file), &info);
  *size = static_cast<uint64_t>(info.st_size);
  D(c)->held_open.insert(Local(path));
  D(c)->bases_opened.insert(Local(path));
  return new HeldBase{file, Local(path)};
}
int ReadBase(void*, void* file, uint64_t offset, void* buffer, size_t size) {
  FILE* f = static_cast<HeldBase*>(file)->file;
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(buffer, 1, size, f) == size ? 0 : -1;
}
void CloseBase(void* c, void* file) {
  HeldBase* base = static_cast<HeldBase*>(file);
  Disk* disk = D(c);
  disk->held_open.erase(disk->held_open.find(base->path));
  fclose(base->file);
  delete base;
  std::vector<std::string> still;
  for (const std::string& name : disk->pending_deletes) {
    if (NamesAHeldFile(disk, name)) {
      still.push_back(name);
    } else {
      unlink(name.c_str());
    }
  }
  disk->pending_deletes = still;
}

Disk::Disk() {
  char pattern[] = "/tmp/zolmir-staging.XXXXXX";
  root = mkdtemp(pattern);
  files = ExtractHooks{this, Alloc, Release, Open, Write, Close, Remove, SetTime, Replace, MakeFolder,
                       nullptr, Progress, nullptr};
  hooks = CommitHooks{this,       AskExists,  CreateFolder, RemoveFolder, Flush,     MoveFile,
                      DeleteFile, IsReadOnly, SetReadOnly,  OpenInput,    ReadInput, CloseInput,
                      FlushAll,   RemoveTree, nullptr,      OpenBase,     ReadBase,  CloseBase,
                      nullptr,    StartBeside, JoinBeside};
}

// Short and comparable: the size and a hash of the bytes, or the bytes themselves when short.
std::string Digest(const std::string& bytes) {
  if (bytes.size() <= 16) return bytes;
  return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>()(bytes));
}

// Every file under the folder (relative name → digest of its bytes), folders as "name/".
void Snapshot(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>* out) {
  for (const std::string& name : fixture::List(folder)) {
    std::string path = folder + "/" + name;
    struct stat info;
    stat(path.c_str(), &info);
    if (S_ISDIR(info.st_mode)) {
      (*out)[prefix + name + "/"] = "";
      Snapshot(path, prefix + name + "/", out);
    } else {
      (*out)[prefix + name] = Digest(fixture::ReadFile(path));
    }
  }
}
std::map<std::string, std::string> Snapshot(const Disk& disk) {
  std::map<std::string, std::string> out;
  Snapshot(disk.root, "", &out);
  return out;
}

// The game before the update: two files the update replaces (one read-only), one it keeps, an
// empty folder of the player's that the update also names.
void MakeOldGame(Disk& disk) {
  mkdir(disk.Path("data").c_str(), 0777);
  mkdir(disk.Path("save").c_str(), 0777);
  fixture::WriteFile(disk.Path("game.exe"), "old game");
  fixture::WriteFile(disk.Path("data/stage1.dat"), "old stage");
  chmod(disk.Path("data/stage1.dat").c_str(), 0444);
  fixture::WriteFile(disk.Path("keep.sav"), "saved");
}

const std::string kBig = Pattern(300000, 7);

std::string Flipped(std::string bytes, size_t at) {
  bytes[at] ^= 1;
  return bytes;
}

// The same game as an earlier version of the update would leave it: game.exe of the new size,
// differing only in its third block (so that it is compared up to there, then staged from the
// bytes found equal), data\stage1.dat already the new one (left as it is, read-only as it was).
void MakeSameSizeGame(Disk& disk) {
  MakeOldGame(disk);
  fixture::WriteFile(disk.Path("game.exe"), Flipped(kBig, 2 * kBlockSize + 5));
  chmod(disk.Path("data/stage1.dat").c_str(), 0666);
  fixture::WriteFile(disk.Path("data/stage1.dat"), "new stage");
  chmod(disk.Path("data/stage1.dat").c_str(), 0444);
}

// The old games the fault tables run over, with what the check sees of them.
struct OldGame {
  const char* label;
  void (*make)(Disk&);
};
const OldGame kOldGames[] = {{"old game", MakeOldGame}, {"game of the new sizes", MakeSameSizeGame}};

// The update: replaces both files, adds files in a new folder inside a new folder and in the
// player's empty folder.
std::string UpdateArchive() {
  return BuildArchive([](ArchiveWriter* w) {
    AddFileEntry(w, "game.exe", kBig.data(), kBig.size(), kStamp);
    AddFolderEntry(w, "data\\");
    AddFileEntry(w, "data\\stage1.dat", "new stage", 9, kStamp);
    AddFolderEntry(w, "bgm\\");
    AddFolderEntry(w, "bgm\\loop\\");
    AddFileEntry(w, "bgm\\loop\\a.ogg", "tune", 4, kStamp);
    AddFolderEntry(w, "save\\");
    AddFileEntry(w, "save\\note.txt", "", 0, kStamp);
  });
}

std::map<std::string, std::string> NewGame(const std::map<std::string, std::string>& old) {
  std::map<std::string, std::string> out = old;
  out["game.exe"] = Digest(kBig);
  out["data/stage1.dat"] = "new stage";
  out["bgm/"] = "";
  out["bgm/loop/"] = "";
  out["bgm/loop/a.ogg"] = "tune";
  out["save/note.txt"] = "";
  return out;
}

// What the run knows of the targets when it commits: nothing (no memory for it, so the commit
// asks as recovery does), what the check before staging saw, or the opposite of it (the folder
// changed since, or a name came twice).
// SeenReplacing: what the check saw, on a drive that replaces a file in one step and keeps the
// old one as a second name.
enum class Knowledge { Nothing, Seen, Wrong, SeenReplacing };

void PrintTo(Knowledge knowledge, std::ostream* out) {
  *out << (knowledge == Knowledge::Nothing  ? "nothing"
           : knowledge == Knowledge::Seen   ? "seen"
           : knowledge == Knowledge::Wrong  ? "wrong"
                                            : "seen_replacing");
}

// The install sequence's stand-ins around a Disk: the payload from memory, a drive with the
// free space it is given, files another program holds, and notices answered as told.
struct Installer {
  Disk* disk;
  const std::string* archive;
  Knowledge knowledge = Knowledge::Nothing;
  bool unreadable = false;           // the payload cannot be opened
  int64_t free_bytes = -1;           // free space on the drive; -1 when unknown
  std::set<std::string> held;        // files another program holds (local paths)
  std::set<std::string> denied;      // files the player may not write (local paths)
  bool writes_refused = false;       // a failed write was a refusal of access
  bool other_updater = false;        // another updater holds the folder's lock
  bool locked = false;               // this run holds the folder's lock now
  int locks = 0;                     // times this run took the lock
  int recovered = 0;                 // notices of an earlier run's commit finished
  int retries = 0;                   // notices answered with "try again" before calling off
  std::function<void()> at_staging;  // when every target is checked, before staging
  std::function<void()> at_commit;   // when staging has ended, before the commit
  std::function<void()> at_notice;   // while a notice is up
  std::vector<std::string> notices;  // "space <needed> <available>", "in use <path>", "write <path>"
  std::vector<std::string> noted;    // "<needed> <available>" of each free-space check, for the record
  int open_payloads = 0;             // payloads open now
  MemorySource memory;
  InstallHooks hooks;

  Installer(Disk* on, const std::string* payload, Knowledge known);
};

Installer* I(void* c) { return static_cast<Installer*>(c); }

bool OpenPayload(void* c, ArchiveSource* source, uint64_t* size) {
  Installer* in = I(c);
  if (in->unreadable) return false;
  EXPECT_EQ(in->open_payloads, 0) << "one payload at a time";
  ++in->open_payloads;
  *source = MakeMemorySource(&in->memory, in->archive->data(), in->archive->size());
  if (size) *size = in->archive->size();
  return true;
}
void ClosePayload(void* c) { --I(c)->open_payloads; }
bool FreeSpace(void* c, const char*, uint64_t* available) {
  if (I(c)->free_bytes < 0) return false;
  *available = static_cast<uint64_t>(I(c)->free_bytes);
  return true;
}
TargetState CheckTarget(void* c, const char* path, uint64_t* size) {
  Installer* in = I(c);
  const bool wrong = in->knowledge == Knowledge::Wrong;
  bool found;
  struct stat info = StatOf(path, &found);
  if (!found) return wrong ? TargetState::Present : TargetState::Absent;
  if (S_ISDIR(info.st_mode)) return TargetState::Folder;
  if (in->held.count(Local(path))) return TargetState::Held;
  if (in->denied.count(Local(path))) return TargetState::Denied;
  *size = static_cast<uint64_t>(info.st_size);
  return wrong ? TargetState::Absent : TargetState::Present;
}
void* AllocSeen(void* c, size_t size) { return I(c)->knowledge == Knowledge::Nothing ? nullptr : malloc(size); }
const ExtractHooks* BeginStaging(void* c, uint64_t) {
  if (I(c)->at_staging) I(c)->at_staging();
  return &I(c)->disk->files;
}
void EndStaging(void* c) {
  if (I(c)->at_commit) I(c)->at_commit();
}
bool Answer(Installer* in, const std::string& notice) {
  in->notices.push_back(notice);
  if (in->at_notice) in->at_notice();
  return in->retries-- > 0;
}
bool RetrySpace(void* c, uint64_t needed, uint64_t available) {
  return Answer(I(c), "space " + std::to_string(needed) + " " + std::to_string(available));
}
bool RetryInUse(void* c, const char* path) { return Answer(I(c), std::string("in use ") + path); }
void TellWriteFailed(void* c, const char* path) { I(c)->notices.push_back(std::string("write ") + path); }
bool LockFolder(void* c, const char* folder) {
  Installer* in = I(c);
  EXPECT_EQ(std::string(folder), in->disk->root);
  EXPECT_FALSE(in->locked) << "the lock is taken once a run";
  if (in->other_updater) return false;
  in->locked = true;
  ++in->locks;
  return true;
}
void UnlockFolder(void* c) {
  EXPECT_TRUE(I(c)->locked);
  I(c)->locked = false;
}
bool RetryLocked(void* c) {
  EXPECT_FALSE(I(c)->locked);
  return Answer(I(c), "locked");
}
bool RetryDenied(void* c, const char* path) { return Answer(I(c), std::string("denied ") + path); }
bool WriteDenied(void* c) { return I(c)->writes_refused; }
void TellRecovered(void* c) { ++I(c)->recovered; }
void NoteSpace(void* c, uint64_t needed, uint64_t available) {
  I(c)->noted.push_back(std::to_string(needed) + " " + std::to_string(available));
}
void TellPathTooLong(void* c, const char* path) { I(c)->notices.push_back(std::string("too long ") + path); }
void TellUnexpectedFile(void* c, const char* path) { I(c)->notices.push_back(std::string("unexpected ") + path); }

Installer::Installer(Disk* on, const std::string* payload, Knowledge known)
    : disk(on), archive(payload), knowledge(known) {
  if (known == Knowledge::SeenReplacing) disk->hooks.replace_keeping = ReplaceKeeping;
  hooks = InstallHooks{this,         &disk->hooks, OpenPayload, ClosePayload, FreeSpace,  CheckTarget,
                       AllocSeen,    Release,      BeginStaging, EndStaging, RetrySpace, RetryInUse,
                       TellWriteFailed, LockFolder, UnlockFolder, RetryLocked, RetryDenied, WriteDenied,
                       TellRecovered, NoteSpace, TellPathTooLong, TellUnexpectedFile};
}

struct RunResult {
  PayloadResult result = PayloadResult::Done;
  int staged = 0;           // 0 when staging finished, else -1
  ExtractReport report{};
  CommitResult committed = CommitResult::Done;
  char path[kPathSize] = "";    // the file the commit's notice names
  char failed[kPathSize] = "";  // the file the staging's notice names
};

RunResult Outcome(PayloadResult result, const InstallReport& report) {
  RunResult run;
  run.result = result;
  run.staged = report.staged ? 0 : -1;
  run.report = report.staging;
  run.committed = report.committed;
  CopyText(report.staged ? run.path : run.failed, kPathSize, report.path);
  return run;
}

RunResult Install(Installer& installer) {
  InstallReport report;
  PayloadResult result = InstallPayload(installer.disk->Folder(), &installer.hooks, &report);
  EXPECT_EQ(installer.open_payloads, 0);
  EXPECT_FALSE(installer.locked) << "the lock is let go at the end";
  return Outcome(result, report);
}

// One run of the updater's own install sequence, every notice answered with "call it off".
RunResult UpdateOnce(Disk& disk, const std::string& archive, Knowledge knowledge = Knowledge::Nothing) {
  Installer installer(&disk, &archive, knowledge);
  return Install(installer);
}

// What one whole run over a fresh copy of `game` does: the fault tables' range.
struct ProbeCounts {
  long changes;
  int moves;
  long written;  // bytes
};

ProbeCounts ProbeRun(const OldGame& game, const std::string& archive, Knowledge knowledge) {
  Disk probe;
  game.make(probe);
  probe.write_budget = 1L << 30;
  UpdateOnce(probe, archive, knowledge);
  return ProbeCounts{probe.changes, probe.moves, (1L << 30) - probe.write_budget};
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR);
}

// ---------------------------------------------------------------------------------------------

TEST(Survey, SumsTheFileSizesWithoutReadingTheData) {
  std::string archive = UpdateArchive();
  struct Counting {
    MemorySource memory;
    ArchiveSource inner;
    uint64_t delivered = 0;
  } counting;
  counting.inner = MakeMemorySource(&counting.memory, archive.data(), archive.size());
  ArchiveSource source{&counting,
                       [](void* c, void* b, size_t n) {
                         Counting* self = static_cast<Counting*>(c);
                         size_t got = self->inner.read(self->inner.context, b, n);
                         self->delivered += got;
                         return got;
                       },
                       [](void* c, uint64_t n) {
                         Counting* self = static_cast<Counting*>(c);
                         self->inner.skip(self->inner.context, n);
                       }};
  std::vector<std::string> visited;
  auto visit = [](void* c, const char* path, int is_folder) {
    static_cast<std::vector<std::string>*>(c)->push_back(std::string(path) + (is_folder ? "|d" : ""));
    return 0;
  };
  ArchiveSurvey survey;
  ExtractReport report;
  ASSERT_EQ(SurveyArchive(&source, "C:\\Game", visit, &visited, &survey, &report), SurveyResult::Complete);
  EXPECT_EQ(survey.files, 4u);
  EXPECT_EQ(survey.folders, 4u);
  EXPECT_EQ(survey.file_bytes, kBig.size() + 9 + 4 + 0);
  EXPECT_LT(counting.delivered, 200u);  // headers only
  ASSERT_EQ(visited.size(), 8u);
  EXPECT_EQ(visited[0], "C:\\Game\\game.exe");
  EXPECT_EQ(visited[1], "C:\\Game\\data\\|d");
  EXPECT_EQ(RequiredFreeSpace(&survey), survey.file_bytes + 4 * kClusterAllowance + kFreeSpaceMargin);
}

TEST(Survey, VisitStopsAtTheEntryItRefuses) {
  std::string archive = UpdateArchive();
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  auto refuse_stage = [](void*, const char* path, int) { return strstr(path, "stage1") ? 1 : 0; };
  ArchiveSurvey survey;
  ExtractReport report;
  EXPECT_EQ(SurveyArchive(&source, "C:\\Game", refuse_stage, nullptr, &survey, &report), SurveyResult::Stopped);
  EXPECT_STREQ(report.entry, "data\\stage1.dat");
}

struct MalformedCase {
  const char* label;
  std::string (*make)();
  ExtractStatus expected;
  PayloadResult result = PayloadResult::Damaged;  // of the install sequence
};

const MalformedCase kMalformed[] = {
    {"truncated inside the data",
     [] {
       std::string a = BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "a.bin", kBig.data(), kBig.size(), kStamp); },
                                    false);
       return a.substr(0, a.size() - 100);
     },
     ExtractStatus::ShortHeader},
    {"no end marker",
     [] { return BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "a", "x", 1, kStamp); }, false); },
     ExtractStatus::ShortHeader},
    {"name leaves the folder",
     [] { return BuildArchive([](ArchiveWriter* w) { AddRawEntry(w, "..\\a", 1, 9, kStamp, "123456789", 9); }); },
     ExtractStatus::BadName},
    {"negative file size",
     [] { return BuildArchive([](ArchiveWriter* w) { AddRawEntry(w, "a", -5, 9, kStamp, "123456789", 9); }); },
     ExtractStatus::BadSize},
    {"path over the limit",
     [] {
       std::string name(240, 'n');
       return BuildArchive([&](ArchiveWriter* w) { AddFileEntry(w, name.c_str(), "x", 1, kStamp); });
     },
     ExtractStatus::PathTooLong, PayloadResult::PathTooLong},
    {"entry inside the staging folder",
     [] { return BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "~ZS\\0\\0", "x", 1, kStamp); }); },
     ExtractStatus::BadName},
    {"entry inside the retired staging folder",
     [] { return BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "~zr\\a.txt", "x", 1, kStamp); }); },
     ExtractStatus::BadName},
};

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsFoundBeforeAnythingIsWritten) {
  const MalformedCase& c = GetParam();
  std::string archive = c.make();
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  ArchiveSurvey survey;
  ExtractReport report;
  EXPECT_EQ(SurveyArchive(&source, "/tmp/zolmir-staging.XXXXXX", nullptr, nullptr, &survey, &report),
            SurveyResult::Malformed);
  EXPECT_EQ(report.status, c.expected) << DescribeExtractStatus(report.status);
}

// Through the install sequence: damage, fatal, with no notice and nothing written; a path over
// the limit is no damage: its own notice names it and the update is called off.
TEST_P(Malformed, EndsTheInstallAsDamageBeforeAnythingIsWritten) {
  const std::string archive = GetParam().make();
  Disk disk;
  Installer installer(&disk, &archive, Knowledge::Seen);
  RunResult run = Install(installer);
  EXPECT_EQ(run.result, GetParam().result);
  if (GetParam().result == PayloadResult::Damaged) {
    EXPECT_TRUE(IsFatal(run.result));
    EXPECT_TRUE(installer.notices.empty());
  } else {
    EXPECT_FALSE(IsFatal(run.result));
    EXPECT_EQ(installer.notices, std::vector<std::string>{"too long " + disk.root + "\\" + std::string(240, 'n')});
  }
  EXPECT_EQ(disk.changes, 0);
  EXPECT_TRUE(Snapshot(disk).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Malformed, testing::ValuesIn(kMalformed),
                         fixture::LabelAsName<MalformedCase>);

// The cases that go through the commit run with every kind of knowledge of the targets.
class StagedUpdateKnowing : public testing::TestWithParam<Knowledge> {};

INSTANTIATE_TEST_SUITE_P(Knowledge, StagedUpdateKnowing,
                         testing::Values(Knowledge::Nothing, Knowledge::Seen, Knowledge::Wrong,
                                         Knowledge::SeenReplacing));

TEST_P(StagedUpdateKnowing, PutsEveryFileInPlaceAndLeavesNothingBehind) {
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  std::string archive = UpdateArchive();
  RunResult run = UpdateOnce(disk, archive, GetParam());
  ASSERT_EQ(run.staged, 0) << DescribeExtractStatus(run.report.status);
  ASSERT_EQ(run.committed, CommitResult::Done) << run.path;
  EXPECT_EQ(Snapshot(disk), NewGame(before));
  // The read-only file was replaced and its replacement is read-only; the others are not.
  EXPECT_TRUE(IsReadOnlyFile(disk.Path("data/stage1.dat")));
  EXPECT_FALSE(IsReadOnlyFile(disk.Path("game.exe")));

  // The progress is the plain walk's, block for block.
  Disk plain;
  plain.files.replace_file = [](void*, const char* t, const char* p) {
    return rename(Local(t).c_str(), Local(p).c_str()) == 0 ? 0 : -1;
  };
  plain.files.make_folder = [](void*, const char* p) { mkdir(Local(p).c_str(), 0777); };
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  ExtractReport report;
  ASSERT_EQ(ExtractArchive(&source, plain.Folder(), ExtractMode::Full, &plain.files, &report), 0);
  EXPECT_EQ(disk.progress, plain.progress);
}

TEST_P(StagedUpdateKnowing, ADuplicateNameKeepsTheLastEntry) {
  std::string archive = BuildArchive([](ArchiveWriter* w) {
    AddFileEntry(w, "a.txt", "first", 5, kStamp);
    AddFileEntry(w, "b.txt", "new", 3, kStamp);
    AddFileEntry(w, "a.txt", "second", 6, kStamp);
    AddFileEntry(w, "b.txt", "newer", 5, kStamp);
  });
  Disk disk;
  fixture::WriteFile(disk.Path("a.txt"), "old");
  chmod(disk.Path("a.txt").c_str(), 0444);
  RunResult run = UpdateOnce(disk, archive, GetParam());
  ASSERT_EQ(run.committed, CommitResult::Done) << run.path;
  EXPECT_EQ(Snapshot(disk), (std::map<std::string, std::string>{{"a.txt", "second"}, {"b.txt", "newer"}}));
  EXPECT_TRUE(IsReadOnlyFile(disk.Path("a.txt")));
}

// Knowing what the check saw, the commit of new names and replaced files asks the file system
// nothing about them: each new file is one move, each old one two moves (aside into the staging
// folder, the new one in), and the backups go with the staging folder, all at once.
TEST(StagedUpdate, KnowingTheTargetsTheCommitOnlyMoves) {
  std::string archive = BuildArchive([](ArchiveWriter* w) {
    for (int i = 0; i < 6; ++i) {
      std::string name = "f" + std::to_string(i) + ".dat";
      AddFileEntry(w, name.c_str(), name.data(), name.size(), kStamp);
    }
  });
  Disk disk;
  fixture::WriteFile(disk.Path("f0.dat"), "old");
  fixture::WriteFile(disk.Path("f3.dat"), "old");
  // The check and staging ask what they ask; the commit is what is counted.
  Installer installer(&disk, &archive, Knowledge::Seen);
  long changes = 0;
  installer.at_commit = [&] {
    disk.questions = disk.moves = 0;
    changes = disk.changes;
  };
  RunResult run = Install(installer);
  ASSERT_EQ(run.staged, 0);
  ASSERT_EQ(run.committed, CommitResult::Done);
  EXPECT_EQ(run.result, PayloadResult::Done);
  EXPECT_EQ(disk.questions, 0);
  EXPECT_EQ(disk.moves, 1 + 4 + 2 * 2);  // the journal, four new names, two old files
  // The journal's end line (two writes), the moves, the journal deleted, the staging folder
  // removed.
  EXPECT_EQ(disk.changes - changes, 2 + 1 + 4 + 2 * 2 + 1 + 1);
  auto after = Snapshot(disk);
  EXPECT_EQ(after.size(), 6u);
  EXPECT_EQ(after["f3.dat"], "f3.dat");
}

// A target that already is the new file is left as it is: the same file, its time stamp
// untouched, no journal line. One of the new file's size that differs anywhere is replaced, the
// bytes before the difference read back from it; one of another size is not even opened, and
// one that grew since the check is replaced whole. The progress is the plain walk's all the
// same. Without the check's sizes every file is staged.
TEST(StagedUpdate, ATargetThatAlreadyIsTheNewFileIsLeftAsItIs) {
  struct Row {
    const char* name;
    std::string installed;
    std::string update;
    bool left;  // left as it is
  };
  const std::vector<Row> rows = {
      {"same.dat", kBig, kBig, true},
      {"empty.dat", "", "", true},
      {"first.dat", Flipped(kBig, 10), kBig, false},
      {"last.dat", Flipped(kBig, kBig.size() - 1), kBig, false},
      {"short.dat", "abd", "abc", false},
      {"sized.dat", "older", "new", false},
      {"grown.dat", "abc", "abc", false},
  };
  const std::string archive = BuildArchive([&](ArchiveWriter* w) {
    for (const Row& row : rows) AddFileEntry(w, row.name, row.update.data(), row.update.size(), kStamp);
  });
  std::map<std::string, std::string> after;
  for (const Row& row : rows) after[row.name] = Digest(row.update);
  for (Knowledge knowledge : {Knowledge::Seen, Knowledge::SeenReplacing, Knowledge::Nothing}) {
    SCOPED_TRACE(testing::PrintToString(knowledge));
    Disk disk;
    std::map<std::string, ino_t> inodes;
    for (const Row& row : rows) {
      fixture::WriteFile(disk.Path(row.name), row.installed);
      struct stat info{};
      stat(disk.Path(row.name).c_str(), &info);
      inodes[row.name] = info.st_ino;
    }
    Installer installer(&disk, &archive, knowledge);
    installer.at_staging = [&] {
      FILE* grown = fopen(disk.Path("grown.dat").c_str(), "ab");
      fputs("X", grown);
      fclose(grown);
    };
    const RunResult run = Install(installer);
    ASSERT_EQ(run.result, PayloadResult::Done) << DescribeExtractStatus(run.report.status) << run.path;
    EXPECT_EQ(Snapshot(disk), after);
    const bool compares = knowledge != Knowledge::Nothing;
    EXPECT_EQ(run.report.files, compares ? 5u : 7u) << "one journal line for each file staged";
    EXPECT_EQ(run.report.unchanged, compares ? 2u : 0u);
    EXPECT_EQ(disk.bases_opened.count(disk.Path("sized.dat")), 0u);
    EXPECT_EQ(disk.bases_opened.size(), compares ? 6u : 0u);
    EXPECT_TRUE(disk.held_open.empty());
    for (const Row& row : rows) {
      struct stat info{};
      stat(disk.Path(row.name).c_str(), &info);
      EXPECT_EQ(info.st_ino == inodes[row.name], compares && row.left) << row.name;
    }

    Disk plain;
    plain.files.replace_file = [](void*, const char* t, const char* p) {
      return rename(Local(t).c_str(), Local(p).c_str()) == 0 ? 0 : -1;
    };
    MemorySource memory;
    ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
    ExtractReport report;
    ASSERT_EQ(ExtractArchive(&source, plain.Folder(), ExtractMode::Full, &plain.files, &report), 0);
    EXPECT_EQ(disk.progress, plain.progress);
  }
}

// A finished commit's staging folder is renamed for its removal, which the player need not wait
// for; the next run's recovery removes what a run that ended first left, and a run that finds
// the retired name taken (a run still removing its own) removes its staging folder at once.
TEST(StagedUpdate, TheRetiredStagingFolderGoesWithTheNextRun) {
  const std::string archive = UpdateArchive();
  const std::string retired = std::string(kRetiredFolderName) + "/";
  Disk disk;
  disk.hooks.retire_tree = RetireTree;
  MakeOldGame(disk);
  const auto after = NewGame(Snapshot(disk));
  ASSERT_EQ(UpdateOnce(disk, archive, Knowledge::Seen).result, PayloadResult::Done);
  auto now = Snapshot(disk);
  EXPECT_TRUE(now.count(retired + "0/0b")) << "the old game.exe waits there for its removal";
  for (auto it = now.begin(); it != now.end();) {
    it = it->first.rfind(retired, 0) == 0 ? now.erase(it) : std::next(it);
  }
  EXPECT_EQ(now, after);

  Installer next(&disk, &archive, Knowledge::Seen);
  next.at_commit = [&] {
    EXPECT_FALSE(Snapshot(disk).count(retired)) << "removed by the recovery before staging";
    mkdir(disk.Path(kRetiredFolderName).c_str(), 0777);
  };
  ASSERT_EQ(Install(next).result, PayloadResult::Done);
  auto expected = after;
  expected[retired] = "";
  EXPECT_EQ(Snapshot(disk), expected);
}

// The journal's bytes, read when it is flushed before its publication: the heading, one line
// per staged file in entry order (its number, its target relative to the folder), one per
// folder the run made, the end line.
TEST(StagedUpdate, TheJournalNamesEveryStagedFileOnALineOfItsOwn) {
  static std::string published;
  published.clear();
  const std::string archive = UpdateArchive();
  Disk disk;
  disk.hooks.flush_files = nullptr;
  disk.hooks.flush_file = [](void* c, const char* path) {
    const std::string name = path;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, kTemporarySuffix) == 0 &&
        name.find(kJournalName) != std::string::npos) {
      published = fixture::ReadFile(Local(path));
    }
    return Flush(c, path);
  };
  EXPECT_EQ(UpdateOnce(disk, archive, Knowledge::Seen).result, PayloadResult::Done);
  EXPECT_EQ(published,
            "ZOLMIR journal 2\r\n"
            "0\tgame.exe\r\n"
            "+\tdata\\\r\n"
            "1\tdata\\stage1.dat\r\n"
            "+\tbgm\\\r\n"
            "+\tbgm\\loop\\\r\n"
            "2\tbgm\\loop\\a.ogg\r\n"
            "+\tsave\\\r\n"
            "3\tsave\\note.txt\r\n"
            "end\r\n");
}

// Staging that fails at every write: the disk fills up after each number of bytes in turn.
// Over a game of the new sizes the run knows what the check saw, so that a failure also meets
// the bytes found equal being copied into a temporary.
TEST(StagedUpdate, AFullDiskAtAnyWriteLeavesTheFolderAsItWas) {
  std::string archive = UpdateArchive();
  for (const OldGame& game : kOldGames) {
    SCOPED_TRACE(game.label);
    const Knowledge knowledge = game.make == MakeOldGame ? Knowledge::Nothing : Knowledge::Seen;
    const long total = ProbeRun(game, archive, knowledge).written;
    ASSERT_GT(total, static_cast<long>(kBig.size()));
    std::vector<long> budgets;
    for (long b = 0; b < total; b += total / 40) budgets.push_back(b);
    budgets.push_back(total - 1);
    for (long budget : budgets) {
      SCOPED_TRACE(budget);
      Disk disk;
      game.make(disk);
      auto before = Snapshot(disk);
      disk.write_budget = budget;
      RunResult run = UpdateOnce(disk, archive, knowledge);
      // The last bytes written are the journal's end line, in the commit.
      EXPECT_EQ(run.result, PayloadResult::WriteFailed);
      if (run.staged == 0) {
        EXPECT_EQ(run.committed, CommitResult::WriteFailed);
        EXPECT_EQ(std::string(run.path), disk.root + "\\" + kJournalName);
      } else {
        EXPECT_EQ(run.report.status, ExtractStatus::OutputFailed);
        EXPECT_NE(run.failed[0], '\0');
      }
      EXPECT_EQ(Snapshot(disk), before);
    }
  }
}

// Flushed one by one or together, in batches: a failure names its file and undoes everything.
TEST(StagedUpdate, AFailedFlushNamesItsFileAndLeavesTheFolderAsItWas) {
  std::string archive = UpdateArchive();
  const char* names[] = {"game.exe", "data\\stage1.dat", "bgm\\loop\\a.ogg", "save\\note.txt", kJournalName};
  for (bool together : {false, true}) {
    for (int at = 0; at < 5; ++at) {
      SCOPED_TRACE(std::to_string(together) + " " + std::to_string(at));
      Disk disk;
      if (!together) disk.hooks.flush_files = nullptr;
      MakeOldGame(disk);
      auto before = Snapshot(disk);
      disk.fail_flush_at = at;
      RunResult run = UpdateOnce(disk, archive);
      EXPECT_EQ(Snapshot(disk), before);
      // Every temporary is flushed at the start of the commit, then the journal.
      EXPECT_EQ(run.staged, 0);
      EXPECT_EQ(run.committed, CommitResult::WriteFailed);
      EXPECT_EQ(std::string(run.path), disk.root + "\\" + names[at]);
    }
  }
}

// More files than one batch of flushes takes: each is flushed once, and a failure in any batch
// names its own file.
TEST(StagedUpdate, ManyFilesAreFlushedInBatches) {
  constexpr int kFiles = 300;
  std::string archive = BuildArchive([](ArchiveWriter* w) {
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(i) + ".dat";
      AddFileEntry(w, name.c_str(), name.data(), name.size(), kStamp);
    }
  });
  const int failures[] = {-1, 0, 127, 128, 255, 256, kFiles - 1, kFiles};
  for (int at : failures) {
    SCOPED_TRACE(at);
    Disk disk;
    disk.fail_flush_at = at;
    RunResult run = UpdateOnce(disk, archive);
    if (at < 0) {
      EXPECT_EQ(run.committed, CommitResult::Done);
      EXPECT_EQ(disk.flushes, kFiles + 1);  // every temporary once, then the journal
      auto after = Snapshot(disk);
      EXPECT_EQ(after.size(), static_cast<size_t>(kFiles));
      EXPECT_EQ(after["f299.dat"], "f299.dat");
      continue;
    }
    EXPECT_EQ(run.committed, CommitResult::WriteFailed);
    std::string name = at == kFiles ? std::string(kJournalName) : "f" + std::to_string(at) + ".dat";
    EXPECT_EQ(std::string(run.path), disk.root + "\\" + name);
    EXPECT_TRUE(Snapshot(disk).empty());
  }
}

TEST(StagedUpdate, DamagedStreamLeavesTheFolderAsItWas) {
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  std::string archive = BuildArchive([](ArchiveWriter* w) {
    AddFileEntry(w, "game.exe", "new", 3, kStamp);
    AddFolderEntry(w, "bgm\\");
    AddFileEntry(w, "bgm\\a.ogg", "tune", 4, kStamp);
    std::string bad = fixture::BadAdlerStream(kBig);
    AddRawEntry(w, "data\\stage1.dat", static_cast<int32_t>(kBig.size()), static_cast<int32_t>(bad.size()),
                kStamp, bad.data(), bad.size());
  });
  RunResult run = UpdateOnce(disk, archive);
  EXPECT_EQ(run.staged, -1);
  EXPECT_EQ(run.report.status, ExtractStatus::DamagedData);
  EXPECT_EQ(run.result, PayloadResult::Damaged);
  EXPECT_EQ(Snapshot(disk), before);
}

// A move that fails at each point of the commit: everything goes back, and a second run
// succeeds. A move tried on what the run knew is tried again the careful way, which may then
// finish the update instead.
TEST_P(StagedUpdateKnowing, AFailedMoveAtAnyPointPutsEverythingBack) {
  std::string archive = UpdateArchive();
  for (const OldGame& game : kOldGames) {
    SCOPED_TRACE(game.label);
    const int moves = ProbeRun(game, archive, GetParam()).moves;
    // The journal, two moves aside, four into place; replacing in one step, two replacements
    // and two new names. Over the game of the new sizes one file fewer, when the check's sizes
    // are known.
    const bool compared = game.make == MakeSameSizeGame &&
                          (GetParam() == Knowledge::Seen || GetParam() == Knowledge::SeenReplacing);
    ASSERT_GE(moves, (GetParam() == Knowledge::SeenReplacing ? 5 : 7) - (compared ? 2 : 0));
    for (int at = 0; at < moves; ++at) {
      SCOPED_TRACE(at);
      Disk disk;
      game.make(disk);
      auto before = Snapshot(disk);
      disk.fail_move_at = at;
      RunResult run = UpdateOnce(disk, archive, GetParam());
      if (run.committed == CommitResult::Done && GetParam() != Knowledge::Nothing) {
        EXPECT_EQ(Snapshot(disk), NewGame(before));
        continue;
      }
      if (at == 0) {
        EXPECT_EQ(run.committed, CommitResult::WriteFailed);  // the journal's own publication
      } else {
        EXPECT_EQ(run.committed, CommitResult::Blocked);
        EXPECT_EQ(run.result, PayloadResult::FileInUse);
        EXPECT_EQ(std::string(run.path).rfind(disk.root + "\\", 0), 0u) << run.path;
      }
      EXPECT_EQ(Snapshot(disk), before);
      EXPECT_TRUE(IsReadOnlyFile(disk.Path("data/stage1.dat")));
      disk.fail_move_at = -1;
      EXPECT_EQ(UpdateOnce(disk, archive, GetParam()).committed, CommitResult::Done);
      EXPECT_EQ(Snapshot(disk), NewGame(before));
    }
  }
}

// A name that comes twice has two temporaries and, in the commit, two backups: a move that fails
// at any point puts the old file back through both, latest first.
TEST_P(StagedUpdateKnowing, AFailedMoveWithANameTwicePutsTheOldFileBack) {
  const std::string archive = BuildArchive([](ArchiveWriter* w) {
    AddFileEntry(w, "a.txt", "first", 5, kStamp);
    AddFileEntry(w, "b.txt", "new", 3, kStamp);
    AddFileEntry(w, "a.txt", "second", 6, kStamp);
    AddFileEntry(w, "c.txt", "c", 1, kStamp);
  });
  for (int at = 0; at < 12; ++at) {
    SCOPED_TRACE(at);
    Disk disk;
    fixture::WriteFile(disk.Path("a.txt"), "old");
    auto before = Snapshot(disk);
    disk.fail_move_at = at;
    RunResult run = UpdateOnce(disk, archive, GetParam());
    if (run.committed == CommitResult::Done) {
      EXPECT_EQ(Snapshot(disk),
                (std::map<std::string, std::string>{{"a.txt", "second"}, {"b.txt", "new"}, {"c.txt", "c"}}));
    } else {
      EXPECT_EQ(Snapshot(disk), before);
    }
  }
}

// The run is cut off after each number of changes, during staging and during the commit. The next
// run first recovers: the folder is then wholly old or wholly new; then it installs again, and the
// folder is new with nothing of ours left.
TEST_P(StagedUpdateKnowing, ACutAtAnyPointIsRecoveredByTheNextRun) {
  std::string archive = UpdateArchive();
  for (const OldGame& game : kOldGames) {
    SCOPED_TRACE(game.label);
    const long changes = ProbeRun(game, archive, GetParam()).changes;
    ASSERT_GT(changes, 15);
    int old_count = 0;
    int new_count = 0;
    for (long cut = 0; cut <= changes; ++cut) {
      SCOPED_TRACE(cut);
      Disk disk;
      game.make(disk);
      auto before = Snapshot(disk);
      auto after = NewGame(before);
      disk.alive_for = cut;
      UpdateOnce(disk, archive, GetParam());
      disk.Revive();
      char path[kPathSize];
      RecoveryResult recovered = RecoverCommit(disk.Folder(), &disk.hooks, path);
      EXPECT_NE(recovered, RecoveryResult::Blocked);
      auto now = Snapshot(disk);
      // Recovery leaves nothing of the cut run's staging; only a folder made for the new files
      // just before the cut, and not yet named in its journal, may stay until a next run.
      for (auto it = now.begin(); it != now.end();) {
        EXPECT_EQ(it->first.find(kStagingFolderName), std::string::npos) << it->first;
        EXPECT_EQ(it->first.find(".~z"), std::string::npos) << it->first;
        bool new_folder = it->first.back() == '/' && !before.count(it->first) && after.count(it->first);
        it = new_folder ? now.erase(it) : std::next(it);
      }
      if (now == before) {
        ++old_count;
      } else {
        ++new_count;
        auto new_files = after;
        for (auto it = new_files.begin(); it != new_files.end();) {
          it = it->first.back() == '/' && !before.count(it->first) ? new_files.erase(it) : std::next(it);
        }
        EXPECT_EQ(now, new_files);
      }
      EXPECT_TRUE(IsReadOnlyFile(disk.Path("data/stage1.dat")));
      EXPECT_EQ(UpdateOnce(disk, archive, GetParam()).committed, CommitResult::Done);
      EXPECT_EQ(Snapshot(disk), after);
    }
    // Both outcomes occur: the cut fell before and after the journal was published.
    EXPECT_GT(old_count, 0);
    EXPECT_GT(new_count, 0);
  }
}

// A rollback that cannot finish leaves the journal, and the next run rolls forward.
TEST(StagedUpdate, ARollbackThatFailsIsFinishedForwardByTheNextRun) {
  std::string archive = UpdateArchive();
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  // Move 0 publishes the journal, 1 and 2 put game.exe aside and in place, 3 fails on the
  // stage file; the first move back (4) fails too.
  struct Twice {
    static int Move(void* c, const char* from, const char* to) {
      Disk* d = D(c);
      int n = d->moves;
      if (n == 3 || n == 4) {
        ++d->moves;
        return -1;
      }
      return MoveFile(c, from, to);
    }
  };
  disk.hooks.move_file = Twice::Move;
  RunResult run = UpdateOnce(disk, archive);
  EXPECT_EQ(run.committed, CommitResult::Pending);
  EXPECT_TRUE(fixture::Exists(disk.Path(kJournalName)));
  disk.hooks.move_file = MoveFile;
  char path[kPathSize];
  EXPECT_EQ(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::Finished);
  EXPECT_EQ(Snapshot(disk), NewGame(before));
}

struct JournalCase {
  const char* label;
  std::string text;
};

const JournalCase kBadJournals[] = {
    {"no heading", "a.txt.~zp\ta.txt\r\nend\r\n"},
    {"no end line", "ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\n"},
    {"cut inside a line", "ZOLMIR journal 1\r\na.txt.~zp\ta.t"},
    {"bare line feeds", "ZOLMIR journal 1\na.txt.~zp\ta.txt\nend\n"},
    {"target outside the folder", "ZOLMIR journal 1\r\n..\\a.txt.~zp\t..\\a.txt\r\nend\r\n"},
    {"temporary that is another file", "ZOLMIR journal 1\r\nkeep.sav\ta.txt\r\nend\r\n"},
    {"drive in a name", "ZOLMIR journal 1\r\nC:a.txt.~zp\tC:a.txt\r\nend\r\n"},
    {"unknown version", "ZOLMIR journal 3\r\n0\ta.txt\r\nend\r\n"},
    {"two no end line", "ZOLMIR journal 2\r\n0\ta.txt\r\n"},
    {"two cut inside a line", "ZOLMIR journal 2\r\n0\ta.t"},
    {"two line of version one", "ZOLMIR journal 2\r\na.txt.~zp\ta.txt\r\nend\r\n"},
    {"two number with a sign", "ZOLMIR journal 2\r\n+0\ta.txt\r\nend\r\n"},
    {"two number with a leading zero", "ZOLMIR journal 2\r\n00\ta.txt\r\nend\r\n"},
    {"two number too large", "ZOLMIR journal 2\r\n2147483648\ta.txt\r\nend\r\n"},
    {"two number not a number", "ZOLMIR journal 2\r\n0x1\ta.txt\r\nend\r\n"},
    {"two no number", "ZOLMIR journal 2\r\n\ta.txt\r\nend\r\n"},
    {"two target outside the folder", "ZOLMIR journal 2\r\n0\t..\\a.txt\r\nend\r\n"},
    {"two folder outside the folder", "ZOLMIR journal 2\r\n+\t..\\x\\\r\n0\ta.txt\r\nend\r\n"},
    {"two three fields", "ZOLMIR journal 2\r\n0\ta.txt\tb.txt\r\nend\r\n"},
    {"two drive in a name", "ZOLMIR journal 2\r\n0\tC:a.txt\r\nend\r\n"},
};

class BadJournal : public testing::TestWithParam<JournalCase> {};

// A journal that is not complete and well-formed moves nothing; the staging folder, which no
// complete journal needs, goes with it.
TEST_P(BadJournal, IsDeletedUnused) {
  Disk disk;
  fixture::WriteFile(disk.Path("a.txt"), "old");
  fixture::WriteFile(disk.Path("a.txt.~zp"), "new");
  fixture::WriteFile(disk.Path("keep.sav"), "saved");
  mkdir(disk.Path("~zs").c_str(), 0777);
  mkdir(disk.Path("~zs/0").c_str(), 0777);
  fixture::WriteFile(disk.Path("~zs/0/0"), "new");
  fixture::WriteFile(disk.Path(kJournalName), GetParam().text);
  char path[kPathSize];
  EXPECT_EQ(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::NoJournal);
  EXPECT_EQ(Snapshot(disk), (std::map<std::string, std::string>{
                                {"a.txt", "old"}, {"a.txt.~zp", "new"}, {"keep.sav", "saved"}}));
}

// A complete journal of either version, left at any point of its commit, is finished: every
// target new, nothing of the update's own left. Version 1 is what older updaters leave.
struct LeftCase {
  const char* label;
  const char* journal;
  std::map<std::string, std::string> files;  // before recovery ("x/" a folder)
  std::map<std::string, std::string> after;
};

const char kOneLine[] = "ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\nend\r\n";
const char kTwoLines[] = "ZOLMIR journal 2\r\n0\ta.txt\r\n+\tsub\\\r\n1\tsub\\b.txt\r\nend\r\n";

const LeftCase kLeftJournals[] = {
    {"one before any move", kOneLine, {{"a.txt", "old"}, {"a.txt.~zp", "new"}}, {{"a.txt", "new"}}},
    {"one old file aside", kOneLine, {{"a.txt.~zb", "old"}, {"a.txt.~zp", "new"}}, {{"a.txt", "new"}}},
    {"one new file in place", kOneLine, {{"a.txt", "new"}, {"a.txt.~zb", "old"}}, {{"a.txt", "new"}}},
    {"one all done but the journal", kOneLine, {{"a.txt", "new"}}, {{"a.txt", "new"}}},
    {"two before any move",
     kTwoLines,
     {{"a.txt", "old"}, {"sub/", ""}, {"~zs/", ""}, {"~zs/0/", ""}, {"~zs/0/0", "new"}, {"~zs/0/1", "b"}},
     {{"a.txt", "new"}, {"sub/", ""}, {"sub/b.txt", "b"}}},
    {"two old file aside",
     kTwoLines,
     {{"sub/", ""}, {"~zs/", ""}, {"~zs/0/", ""}, {"~zs/0/0b", "old"}, {"~zs/0/0", "new"}, {"~zs/0/1", "b"}},
     {{"a.txt", "new"}, {"sub/", ""}, {"sub/b.txt", "b"}}},
    {"two new file in place",
     kTwoLines,
     {{"a.txt", "new"}, {"sub/", ""}, {"~zs/", ""}, {"~zs/0/", ""}, {"~zs/0/0b", "old"}, {"~zs/0/1", "b"}},
     {{"a.txt", "new"}, {"sub/", ""}, {"sub/b.txt", "b"}}},
    {"two every file in place",
     kTwoLines,
     {{"a.txt", "new"}, {"sub/", ""}, {"sub/b.txt", "b"}, {"~zs/", ""}, {"~zs/0/", ""}, {"~zs/0/0b", "old"}},
     {{"a.txt", "new"}, {"sub/", ""}, {"sub/b.txt", "b"}}},
};

class LeftJournal : public testing::TestWithParam<LeftCase> {};

void MakeFiles(Disk& disk, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    if (name.back() == '/') {
      mkdir(disk.Path(name).c_str(), 0777);
    } else {
      fixture::WriteFile(disk.Path(name), bytes);
    }
  }
}

TEST_P(LeftJournal, IsFinishedWithNothingOfOursLeft) {
  Disk disk;
  MakeFiles(disk, GetParam().files);
  fixture::WriteFile(disk.Path(kJournalName), GetParam().journal);
  char path[kPathSize];
  EXPECT_EQ(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::Finished);
  EXPECT_EQ(Snapshot(disk), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Table, LeftJournal, testing::ValuesIn(kLeftJournals), fixture::LabelAsName<LeftCase>);

// A journal still being written when its run ended: what it names so far goes (version 1's
// temporaries beside their targets, version 2's folders made for new files, deepest first, and
// its staging folder, partial temporaries included); the player's own folders stay.
TEST(Recovery, AnUnfinishedJournalTakesWhatItNamesWithIt) {
  struct Case {
    const char* journal;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\n", {{"a.txt.~zp", "new"}}},
      {"ZOLMIR journal 2\r\n+\tbgm\\\r\n+\tbgm\\loop\\\r\n0\tbgm\\loop\\a.ogg\r\n1\ta.txt\r\n",
       {{"bgm/", ""}, {"bgm/loop/", ""}, {"~zs/", ""}, {"~zs/0/", ""}, {"~zs/0/0", "tune"}, {"~zs/0/1", "ne"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal);
    Disk disk;
    fixture::WriteFile(disk.Path("a.txt"), "old");
    mkdir(disk.Path("save").c_str(), 0777);
    auto before = Snapshot(disk);
    MakeFiles(disk, c.files);
    fixture::WriteFile(disk.Path(std::string(kJournalName) + kTemporarySuffix), c.journal);
    char path[kPathSize];
    EXPECT_EQ(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::NoJournal);
    EXPECT_EQ(Snapshot(disk), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadJournal, testing::ValuesIn(kBadJournals),
                         fixture::LabelAsName<JournalCase>);

TEST(Recovery, ABlockedTargetKeepsTheJournalForLater) {
  Disk disk;
  fixture::WriteFile(disk.Path("a.txt"), "old");
  fixture::WriteFile(disk.Path("a.txt.~zp"), "new");
  fixture::WriteFile(disk.Path(kJournalName), "ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\nend\r\n");
  disk.fail_move_at = 0;
  char path[kPathSize];
  EXPECT_EQ(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::Blocked);
  EXPECT_EQ(std::string(path), disk.root + "\\a.txt");
  EXPECT_TRUE(fixture::Exists(disk.Path(kJournalName)));
  EXPECT_EQ(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::Finished);
  EXPECT_EQ(Snapshot(disk), (std::map<std::string, std::string>{{"a.txt", "new"}}));
}

// ---------------------------------------------------------------------------------------------
// The install sequence's own steps before staging: each asks before anything is written, and
// "try again" runs the whole sequence again.

uint64_t NeededFor(const std::string& archive) {
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  ArchiveSurvey survey;
  ExtractReport report;
  EXPECT_EQ(SurveyArchive(&source, "C:\\Game", nullptr, nullptr, &survey, &report), SurveyResult::Complete);
  return RequiredFreeSpace(&survey);
}

TEST(InstallSequence, AFullDriveIsNamedBeforeAnythingIsWritten) {
  const std::string archive = UpdateArchive();
  const uint64_t needed = NeededFor(archive);
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.free_bytes = static_cast<int64_t>(needed) - 1;
  RunResult run = Install(installer);
  EXPECT_EQ(run.result, PayloadResult::NoSpace);
  EXPECT_FALSE(IsFatal(run.result));
  EXPECT_EQ(installer.notices,
            std::vector<std::string>{"space " + std::to_string(needed) + " " + std::to_string(needed - 1)});
  EXPECT_EQ(disk.changes, 0);
  EXPECT_EQ(Snapshot(disk), before);

  // The player makes room while the notice is up and tries again; exactly enough is enough.
  Installer again(&disk, &archive, Knowledge::Seen);
  again.free_bytes = static_cast<int64_t>(needed) - 1;
  again.retries = 1;
  again.at_notice = [&] { again.free_bytes = static_cast<int64_t>(needed); };
  EXPECT_EQ(Install(again).result, PayloadResult::Done);
  EXPECT_EQ(again.notices.size(), 1u);
  EXPECT_EQ(Snapshot(disk), NewGame(before));
}

TEST(InstallSequence, EachFreeSpaceCheckIsNotedForTheRecord) {
  const std::string archive = UpdateArchive();
  const uint64_t needed = NeededFor(archive);
  Disk disk;
  MakeOldGame(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.free_bytes = static_cast<int64_t>(needed) + 5;
  EXPECT_EQ(Install(installer).result, PayloadResult::Done);
  EXPECT_EQ(installer.noted, std::vector<std::string>{std::to_string(needed) + " " + std::to_string(needed + 5)});
  EXPECT_TRUE(installer.notices.empty());
}

TEST(InstallSequence, FreeSpaceThatCannotBeToldCountsAsEnough) {
  const std::string archive = UpdateArchive();
  Disk disk;
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.free_bytes = -1;
  EXPECT_EQ(Install(installer).result, PayloadResult::Done);
  EXPECT_TRUE(installer.notices.empty());
}

// A target the check before staging cannot take: held by a program, or one the player may not
// write. Each is named by its own notice before anything is written, and Retry once the cause is
// gone (the program ended, the folder's rights fixed) updates everything.
struct RefusedTargetCase {
  const char* label;
  std::set<std::string> Installer::*refused;
  PayloadResult result;
  const char* notice;
};

const RefusedTargetCase kRefusedTargets[] = {
    {"held", &Installer::held, PayloadResult::FileInUse, "in use "},
    {"denied", &Installer::denied, PayloadResult::AccessDenied, "denied "},
};

class RefusedTarget : public testing::TestWithParam<RefusedTargetCase> {};

TEST_P(RefusedTarget, IsNamedBeforeAnythingIsWrittenAndRetryUpdatesOnceItIsFree) {
  const RefusedTargetCase& c = GetParam();
  const std::string archive = UpdateArchive();
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.*c.refused = {disk.Path("data/stage1.dat")};
  RunResult run = Install(installer);
  EXPECT_EQ(run.result, c.result);
  EXPECT_FALSE(IsFatal(run.result));
  EXPECT_EQ(installer.notices, std::vector<std::string>{c.notice + disk.root + "\\data\\stage1.dat"});
  EXPECT_EQ(std::string(run.failed), disk.root + "\\data\\stage1.dat");
  EXPECT_EQ(disk.changes, 0);
  EXPECT_EQ(Snapshot(disk), before);

  Installer again(&disk, &archive, Knowledge::Seen);
  again.*c.refused = installer.*c.refused;
  again.retries = 1;
  again.at_notice = [&] { (again.*c.refused).clear(); };
  EXPECT_EQ(Install(again).result, PayloadResult::Done);
  EXPECT_EQ(again.notices.size(), 1u);
  EXPECT_EQ(Snapshot(disk), NewGame(before));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedTarget, testing::ValuesIn(kRefusedTargets),
                         fixture::LabelAsName<RefusedTargetCase>);

TEST(InstallSequence, AFolderWhereAFileGoesCallsItOff) {
  const std::string archive = UpdateArchive();
  Disk disk;
  mkdir(disk.Path("game.exe").c_str(), 0777);
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  EXPECT_EQ(Install(installer).result, PayloadResult::FileInUse);
  EXPECT_EQ(installer.notices.size(), 1u);
  EXPECT_EQ(disk.changes, 0);
  EXPECT_EQ(Snapshot(disk), before);
}

TEST(InstallSequence, AnUnreadablePayloadIsFatalWithoutANotice) {
  const std::string archive = UpdateArchive();
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.unreadable = true;
  RunResult run = Install(installer);
  EXPECT_EQ(run.result, PayloadResult::Unreadable);
  EXPECT_TRUE(IsFatal(run.result));
  EXPECT_TRUE(installer.notices.empty());
  EXPECT_EQ(Snapshot(disk), before);
}

// An earlier run's commit that cannot be finished yet comes first: its file is named, and once
// it can move the earlier commit is finished and the update goes on.
TEST(InstallSequence, ABlockedRecoveryIsNamedFirst) {
  const std::string archive = BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "a.txt", "newest", 6, kStamp); });
  Disk disk;
  fixture::WriteFile(disk.Path("a.txt"), "old");
  fixture::WriteFile(disk.Path("a.txt.~zp"), "new");
  fixture::WriteFile(disk.Path(kJournalName), "ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\nend\r\n");
  disk.fail_move_at = 0;
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.retries = 1;
  RunResult run = Install(installer);
  EXPECT_EQ(run.result, PayloadResult::Done);
  EXPECT_EQ(installer.notices, std::vector<std::string>{"in use " + disk.root + "\\a.txt"});
  EXPECT_EQ(Snapshot(disk), (std::map<std::string, std::string>{{"a.txt", "newest"}}));
}

// The update's own side names are short: a target whose own path fits is updated, also in a
// folder so long that a name beside the target would not fit; one byte more gets the long-path
// notice naming it, and nothing is written.
TEST(InstallSequence, ATargetThatFitsIsUpdatedAndOneTooLongIsNamed) {
  for (size_t over : {0, 1}) {
    SCOPED_TRACE(over);
    Disk disk;
    const size_t room = kPathLimit - disk.root.size() - 1;  // the name's bytes that fit
    const std::string folder(room - 12 + over, 'f');        // one folder, then "\\" and 11 bytes
    const std::string name = folder + "\\" + "voice01.ogg";
    ASSERT_EQ(disk.root.size() + 1 + name.size(), kPathLimit + over);
    mkdir(disk.Path(folder).c_str(), 0777);
    fixture::WriteFile(disk.Path(folder + "/voice01.ogg"), "old voice");
    auto before = Snapshot(disk);
    const std::string archive = BuildArchive([&](ArchiveWriter* w) {
      AddFileEntry(w, name.c_str(), "new voice", 9, kStamp);
      AddFileEntry(w, "a.txt", "a", 1, kStamp);
    });
    Installer installer(&disk, &archive, Knowledge::Seen);
    RunResult run = Install(installer);
    if (over == 0) {
      EXPECT_EQ(run.result, PayloadResult::Done);
      EXPECT_TRUE(installer.notices.empty());
      EXPECT_EQ(Snapshot(disk)[folder + "/voice01.ogg"], "new voice");
      EXPECT_EQ(Snapshot(disk).size(), 3u);
    } else {
      EXPECT_EQ(run.result, PayloadResult::PathTooLong);
      EXPECT_FALSE(IsFatal(run.result));
      EXPECT_EQ(installer.notices, std::vector<std::string>{"too long " + disk.root + "\\" + name});
      EXPECT_EQ(disk.changes, 0);
      EXPECT_EQ(Snapshot(disk), before);
    }
  }
}

TEST(InstallSequence, OnlyAnUnusablePayloadIsFatal) {
  EXPECT_FALSE(IsFatal(PayloadResult::Done));
  EXPECT_FALSE(IsFatal(PayloadResult::NoSpace));
  EXPECT_FALSE(IsFatal(PayloadResult::FileInUse));
  EXPECT_FALSE(IsFatal(PayloadResult::WriteFailed));
  EXPECT_FALSE(IsFatal(PayloadResult::Locked));
  EXPECT_FALSE(IsFatal(PayloadResult::AccessDenied));
  EXPECT_FALSE(IsFatal(PayloadResult::PathTooLong));
  EXPECT_TRUE(IsFatal(PayloadResult::Unreadable));
  EXPECT_TRUE(IsFatal(PayloadResult::Damaged));
}

// ---------------------------------------------------------------------------------------------
// One updater per folder, the player's rights named apart from a held file, and an earlier run's
// commit finished on its own before the player is asked about the new update.

TEST(InstallSequence, AnotherUpdaterAtWorkIsNamedBeforeAnythingIsReadOrWritten) {
  const std::string archive = UpdateArchive();
  Disk disk;
  MakeOldGame(disk);
  fixture::WriteFile(disk.Path("a.txt.~zp"), "theirs");
  fixture::WriteFile(disk.Path(kJournalName), "ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\nend\r\n");
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.other_updater = true;
  installer.unreadable = true;  // not even the payload is opened
  RunResult run = Install(installer);
  EXPECT_EQ(run.result, PayloadResult::Locked);
  EXPECT_FALSE(IsFatal(run.result));
  EXPECT_EQ(installer.notices, std::vector<std::string>{"locked"});
  EXPECT_EQ(disk.changes, 0);
  EXPECT_EQ(Snapshot(disk), before);  // the other run's journal is its own
  EXPECT_EQ(installer.recovered, 0);
}

TEST(InstallSequence, RetryAfterTheOtherUpdaterEndedUpdatesUnderTheLock) {
  const std::string archive = UpdateArchive();
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.other_updater = true;
  installer.retries = 1;
  installer.at_notice = [&] { installer.other_updater = false; };
  installer.at_commit = [&] { EXPECT_TRUE(installer.locked) << "held from the survey to the commit"; };
  EXPECT_EQ(Install(installer).result, PayloadResult::Done);
  EXPECT_EQ(installer.notices, std::vector<std::string>{"locked"});
  EXPECT_EQ(installer.locks, 1);
  EXPECT_EQ(Snapshot(disk), NewGame(before));
}

TEST(InstallSequence, AWriteRefusedWhileStagingIsNamedAsThePlayersRights) {
  const std::string archive = UpdateArchive();
  Disk disk;
  MakeOldGame(disk);
  auto before = Snapshot(disk);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "failed");
    disk.write_budget = 10;
    Installer installer(&disk, &archive, Knowledge::Seen);
    installer.writes_refused = refused;
    RunResult run = Install(installer);
    EXPECT_EQ(run.result, refused ? PayloadResult::AccessDenied : PayloadResult::WriteFailed);
    ASSERT_EQ(installer.notices.size(), 1u);
    EXPECT_EQ(installer.notices[0].rfind(refused ? "denied " : "write ", 0), 0u) << installer.notices[0];
    EXPECT_EQ(Snapshot(disk), before);
  }
}

// The state a kill inside the commit leaves: a complete journal, one file moved in, one old file
// moved aside, one temporary still waiting.
void KillInsideTheCommit(Disk& disk) {
  fixture::WriteFile(disk.Path("a.txt"), "new a");
  fixture::WriteFile(disk.Path("a.txt.~zb"), "old a");
  fixture::WriteFile(disk.Path("b.txt.~zb"), "old b");
  fixture::WriteFile(disk.Path("b.txt.~zp"), "new b");
  fixture::WriteFile(disk.Path("c.txt"), "old c");
  fixture::WriteFile(disk.Path("c.txt.~zp"), "new c");
  fixture::WriteFile(disk.Path(kJournalName),
                     "ZOLMIR journal 1\r\na.txt.~zp\ta.txt\r\nb.txt.~zp\tb.txt\r\nc.txt.~zp\tc.txt\r\nend\r\n");
}

const std::map<std::string, std::string> kFinished{{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}};

TEST(EarlierCommit, IsFinishedOnItsOwnAndSaysSo) {
  const std::string archive = UpdateArchive();
  Disk disk;
  KillInsideTheCommit(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.unreadable = true;  // the payload plays no part
  EXPECT_EQ(FinishEarlierCommit(disk.Folder(), &installer.hooks), PayloadResult::Done);
  EXPECT_EQ(installer.recovered, 1);
  EXPECT_TRUE(installer.notices.empty());
  EXPECT_EQ(installer.locks, 1);
  EXPECT_FALSE(installer.locked);
  EXPECT_EQ(Snapshot(disk), kFinished);

  // Nothing left to finish: no notice at all.
  EXPECT_EQ(FinishEarlierCommit(disk.Folder(), &installer.hooks), PayloadResult::Done);
  EXPECT_EQ(installer.recovered, 1);
  EXPECT_EQ(Snapshot(disk), kFinished);
}

TEST(EarlierCommit, ThatCannotMoveGetsTheInUseNoticeAndCancelLeavesItForLater) {
  const std::string archive = UpdateArchive();
  Disk disk;
  KillInsideTheCommit(disk);
  disk.fail_move_at = 0;
  Installer installer(&disk, &archive, Knowledge::Seen);
  InstallReport report;
  EXPECT_EQ(FinishEarlierCommit(disk.Folder(), &installer.hooks, &report), PayloadResult::FileInUse);
  EXPECT_EQ(installer.notices, std::vector<std::string>{"in use " + disk.root + "\\b.txt"});
  EXPECT_EQ(std::string(report.path), disk.root + "\\b.txt");
  EXPECT_EQ(installer.recovered, 0);
  EXPECT_TRUE(fixture::Exists(disk.Path(kJournalName)));

  // Retry once the file can move: finished, and said so.
  disk.fail_move_at = -1;
  Installer again(&disk, &archive, Knowledge::Seen);
  again.retries = 1;
  disk.fail_move_at = disk.moves;
  EXPECT_EQ(FinishEarlierCommit(disk.Folder(), &again.hooks), PayloadResult::Done);
  EXPECT_EQ(again.notices.size(), 1u);
  EXPECT_EQ(again.recovered, 1);
  EXPECT_EQ(Snapshot(disk), kFinished);
}

TEST(EarlierCommit, OfAFolderAnotherUpdaterHoldsIsLeftToIt) {
  const std::string archive = UpdateArchive();
  Disk disk;
  KillInsideTheCommit(disk);
  auto before = Snapshot(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.other_updater = true;
  EXPECT_EQ(FinishEarlierCommit(disk.Folder(), &installer.hooks), PayloadResult::Done);
  EXPECT_TRUE(installer.notices.empty());
  EXPECT_EQ(installer.recovered, 0);
  EXPECT_EQ(disk.changes, 0);
  EXPECT_EQ(Snapshot(disk), before);
}

TEST(EarlierCommit, FinishedByTheSequenceItselfIsToldToo) {
  const std::string archive = BuildArchive([](ArchiveWriter* w) { AddFileEntry(w, "d.txt", "new d", 5, kStamp); });
  Disk disk;
  KillInsideTheCommit(disk);
  Installer installer(&disk, &archive, Knowledge::Seen);
  EXPECT_EQ(Install(installer).result, PayloadResult::Done);
  EXPECT_EQ(installer.recovered, 1);
  auto expected = kFinished;
  expected["d.txt"] = "new d";
  EXPECT_EQ(Snapshot(disk), expected);
}

// ---------------------------------------------------------------------------------------------
// Delta entries: the player's file is one of the earlier versions, already the new one, or
// neither.

std::string Version(uint32_t seed) {
  std::string bytes = Pattern(180000, 40);
  // Scattered changes and an insertion near the start, different in each version.
  for (size_t at = 1000 + seed * 37; at < bytes.size(); at += 25000) bytes[at] = static_cast<char>(seed);
  return bytes.insert(500, std::string(seed * 100, static_cast<char>('A' + seed)));
}

const std::string kSceneV1 = Version(1);
const std::string kSceneV2 = Version(2);
const std::string kSceneV3 = Version(3);

// The delta data that builds `new_file` from each of `olds`.
std::string DeltaData(const std::vector<std::string>& olds, const std::string& new_file) {
  std::vector<DeltaBaseStream> bases;
  for (const std::string& old_file : olds) {
    DeltaBaseStream base;
    base.size = old_file.size();
    Sha256Digest(old_file.data(), old_file.size(), base.hash);
    DeltaStreamStats stats;
    EXPECT_TRUE(MakeDeltaStream(DeltaBytes{reinterpret_cast<const unsigned char*>(old_file.data()), old_file.size()},
                                DeltaBytes{reinterpret_cast<const unsigned char*>(new_file.data()), new_file.size()},
                                9, 1, &base.stream, &stats));
    bases.push_back(base);
  }
  unsigned char hash[kSha256Size];
  Sha256Digest(new_file.data(), new_file.size(), hash);
  std::vector<unsigned char> data;
  EXPECT_TRUE(BuildDeltaData(bases, new_file.size(), hash, &data));
  return std::string(data.begin(), data.end());
}

// game.exe replaced whole, data\scene.arc rebuilt from version 1 or 2, new.txt added.
std::string DeltaArchive(const std::string& delta) {
  return BuildArchive([&](ArchiveWriter* w) {
    AddFileEntry(w, "game.exe", "new game", 8, kStamp);
    AddFolderEntry(w, "data\\");
    ASSERT_EQ(AddDeltaEntry(w, "data\\scene.arc", delta.data(), delta.size(), kStamp), 0);
    AddFileEntry(w, "new.txt", "added", 5, kStamp);
  });
}

const std::string kSceneDelta = DeltaData({kSceneV1, kSceneV2}, kSceneV3);

void MakeDeltaGame(Disk& disk, const std::string* scene) {
  mkdir(disk.Path("data").c_str(), 0777);
  fixture::WriteFile(disk.Path("game.exe"), "old game");
  if (scene) fixture::WriteFile(disk.Path("data/scene.arc"), *scene);
}

std::map<std::string, std::string> NewDeltaGame() {
  return {{"game.exe", "new game"}, {"data/", ""}, {"data/scene.arc", Digest(kSceneV3)}, {"new.txt", "added"}};
}

struct DeltaCase {
  const char* label;
  const std::string* scene;  // the player's data\scene.arc; null when there is none
  bool updates;              // else the notice naming it, and the folder as it was
  uint32_t staged;           // files staged when it updates
};

std::string Modified(std::string bytes) {
  bytes[bytes.size() / 2] ^= 1;
  return bytes;
}
const std::string kSceneModified = Modified(kSceneV1);
const std::string kSceneLonger = kSceneV1 + "x";

const DeltaCase kDeltaCases[] = {
    {"at the first version", &kSceneV1, true, 3},
    {"at the second version", &kSceneV2, true, 3},
    {"already new", &kSceneV3, true, 2},
    {"one byte changed", &kSceneModified, false, 0},
    {"of another size", &kSceneLonger, false, 0},
    {"missing", nullptr, false, 0},
};

void PrintTo(const DeltaCase& c, std::ostream* out) { *out << c.label; }

class DeltaTarget : public testing::TestWithParam<std::tuple<DeltaCase, Knowledge>> {};

TEST_P(DeltaTarget, RebuildsFromAKnownVersionOrCallsOffNamingTheFile) {
  const DeltaCase& c = std::get<0>(GetParam());
  const std::string archive = DeltaArchive(kSceneDelta);
  Disk disk;
  MakeDeltaGame(disk, c.scene);
  const auto before = Snapshot(disk);
  struct stat old_scene{};
  stat(disk.Path("data/scene.arc").c_str(), &old_scene);
  // Knowing nothing, the target is also hashed before anything is built from it.
  if (std::get<1>(GetParam()) == Knowledge::Nothing) disk.hooks.start_beside = nullptr;
  Installer installer(&disk, &archive, std::get<1>(GetParam()));
  const RunResult run = Install(installer);
  EXPECT_TRUE(disk.held_open.empty()) << "every earlier version is let go";
  if (!c.updates) {
    EXPECT_EQ(run.result, PayloadResult::UnexpectedFile);
    EXPECT_EQ(installer.notices, std::vector<std::string>{"unexpected " + disk.root + "\\data\\scene.arc"});
    EXPECT_EQ(Snapshot(disk), before);
    return;
  }
  ASSERT_EQ(run.result, PayloadResult::Done) << DescribeExtractStatus(run.report.status) << run.path;
  EXPECT_TRUE(installer.notices.empty());
  EXPECT_EQ(run.report.files, c.staged);
  EXPECT_EQ(run.report.unchanged, c.scene == &kSceneV3 ? 1u : 0u);
  EXPECT_EQ(Snapshot(disk), NewDeltaGame());
  EXPECT_EQ(disk.bases_opened.count(disk.Path("data/scene.arc")), 1u) << "hashed once, beside the building";
  if (c.scene == &kSceneV3) {
    // Left as it is: the same file, never written.
    struct stat now{};
    stat(disk.Path("data/scene.arc").c_str(), &now);
    EXPECT_EQ(now.st_ino, old_scene.st_ino);
    EXPECT_EQ(now.st_mtime, old_scene.st_mtime);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeltaTarget,
                         testing::Combine(testing::ValuesIn(kDeltaCases),
                                          testing::Values(Knowledge::Nothing, Knowledge::Seen,
                                                          Knowledge::SeenReplacing)),
                         [](const testing::TestParamInfo<std::tuple<DeltaCase, Knowledge>>& info) {
                           std::string label = std::get<0>(info.param).label;
                           std::ostringstream knowledge;
                           PrintTo(std::get<1>(info.param), &knowledge);
                           for (char& ch : label) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return label + "_" + knowledge.str();
                         });

// The checks of what was seen follow the journal's lines: a file left as it is has none, and the
// commit of the files after it still asks the file system nothing.
TEST(DeltaUpdate, AFileLeftAsItIsKeepsTheCommitFromAsking) {
  const std::string archive = DeltaArchive(kSceneDelta);
  Disk disk;
  MakeDeltaGame(disk, &kSceneV3);
  Installer installer(&disk, &archive, Knowledge::Seen);
  installer.at_commit = [&] { disk.questions = disk.moves = 0; };
  const RunResult run = Install(installer);
  ASSERT_EQ(run.result, PayloadResult::Done);
  EXPECT_EQ(disk.questions, 0);
  EXPECT_EQ(disk.moves, 1 + 1 + 2);  // the journal, new.txt, game.exe aside and in
  EXPECT_EQ(Snapshot(disk), NewDeltaGame());
}

// A delta whose output is not the new file (the new file's hash spoiled in the payload) is
// damage: nothing is committed.
TEST(DeltaUpdate, AWrongResultIsDamageAndTheFolderStaysAsItWas) {
  std::string delta = kSceneDelta;
  delta[DeltaHeaderSize(2) - 1] ^= 0x55;  // the last byte of the new file's SHA-256
  const std::string archive = DeltaArchive(delta);
  Disk disk;
  MakeDeltaGame(disk, &kSceneV2);
  const auto before = Snapshot(disk);
  const RunResult run = UpdateOnce(disk, archive, Knowledge::Seen);
  EXPECT_EQ(run.result, PayloadResult::Damaged);
  EXPECT_EQ(run.report.status, ExtractStatus::DamagedData);
  EXPECT_STREQ(run.report.entry, "data\\scene.arc");
  EXPECT_EQ(Snapshot(disk), before);
  EXPECT_TRUE(disk.held_open.empty());
}

// The survey counts the new file's size for the free space, and the progress runs over the bytes
// staging reads and writes for it, never past its end.
TEST(DeltaUpdate, FreeSpaceAndProgressCountTheFilesBytes) {
  const std::string archive = DeltaArchive(kSceneDelta);
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, archive.data(), archive.size());
  ArchiveSurvey survey;
  ExtractReport report;
  ASSERT_EQ(SurveyArchive(&source, "C:\\Game", nullptr, nullptr, &survey, &report), SurveyResult::Complete);
  EXPECT_EQ(survey.files, 3u);
  EXPECT_EQ(survey.file_bytes, 8 + kSceneV3.size() + 5);
  const uint64_t largest = std::max({kSceneV1.size(), kSceneV2.size(), kSceneV3.size()});
  EXPECT_EQ(survey.delta_work, largest + kSceneV3.size());
  const uint64_t work = StagingWork(&survey, archive.size());
  EXPECT_EQ(work, archive.size() - survey.delta_stored + survey.delta_work);

  Disk disk;
  MakeDeltaGame(disk, &kSceneV2);
  ASSERT_EQ(UpdateOnce(disk, archive).result, PayloadResult::Done);
  ASSERT_FALSE(disk.progress.empty());
  uint32_t last = 0;
  for (const auto& [file, overall] : disk.progress) {
    EXPECT_GE(overall, last);
    last = overall;
  }
  // The scene is read (version 2) and built (version 3): the bar passes both.
  EXPECT_GE(last, ProgressUnits(kSceneV2.size() + kSceneV3.size()));
  EXPECT_LE(last, ProgressUnits(work));
}

// A cut at any point of an update that rebuilds a file from its earlier version leaves the old
// game or lets the next run finish the new one; a run after that finds the file already new.
TEST(DeltaUpdate, ACutAtAnyPointLeavesTheOldGameOrTheNew) {
  const std::string archive = DeltaArchive(kSceneDelta);
  long changes = 0;
  {
    Disk probe;
    MakeDeltaGame(probe, &kSceneV1);
    ASSERT_EQ(UpdateOnce(probe, archive, Knowledge::Seen).result, PayloadResult::Done);
    changes = probe.changes;
  }
  int old_count = 0;
  int new_count = 0;
  for (long cut = 0; cut <= changes; ++cut) {
    SCOPED_TRACE(cut);
    Disk disk;
    MakeDeltaGame(disk, &kSceneV1);
    const auto before = Snapshot(disk);
    disk.alive_for = cut;
    UpdateOnce(disk, archive, Knowledge::Seen);
    disk.Revive();
    char path[kPathSize];
    EXPECT_NE(RecoverCommit(disk.Folder(), &disk.hooks, path), RecoveryResult::Blocked);
    auto now = Snapshot(disk);
    now.erase("data/");
    auto old_game = before;
    old_game.erase("data/");
    auto new_game = NewDeltaGame();
    new_game.erase("data/");
    if (now == old_game) {
      ++old_count;
    } else {
      ++new_count;
      EXPECT_EQ(now, new_game);
    }
    EXPECT_TRUE(disk.held_open.empty());
    EXPECT_EQ(UpdateOnce(disk, archive, Knowledge::Seen).result, PayloadResult::Done);
    EXPECT_EQ(Snapshot(disk), NewDeltaGame());
  }
  EXPECT_GT(old_count, 0);
  EXPECT_GT(new_count, 0);
}

}  // namespace
