// The updater side of the payload: its own file, the copy progress window, and the Windows hooks
// and notices of the install sequence.
#include "payload/payload.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "payload/archive_bounds.h"
#include "payload/copy_progress.h"
#include "payload/delta.h"
#include "payload/payload_file.h"
#include "payload/extract_core.h"
#include "payload/folder_lock.h"
#include "payload/rename_file.h"
#include "payload/install.h"
#include "resource.h"
#include "shell/holders.h"
#include "shell/lifetime.h"
#include "shell/quiet_mode.h"
#include "shell/run_log.h"
#include "shell/services.h"

namespace {

constexpr char kDamagedNotice[] = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。";
constexpr char kNoSpaceNotice[] =
    "ディスクの空き容量が不足しています。\n必要な空き容量: %lu MB\n現在の空き容量: %lu MB\n"
    "空き容量を増やしてから[再試行]を押してください。";
constexpr char kInUseNotice[] = "ファイル[%s]に書き込めません。\nゲームを終了してから[再試行]を押してください。";
// The same, naming the programs that hold the file.
constexpr char kInUseByNotice[] = "ファイル[%s]に書き込めません。\n%s を終了してから[再試行]を押してください。";
constexpr char kWriteFailedNotice[] = "ファイル[%s]の書き込みに失敗しました。";
constexpr char kDeniedNotice[] =
    "ファイル[%s]に書き込む権限がありません。\n管理者として実行しているか、フォルダの設定を確かめてください。";
constexpr char kLockedNotice[] = "別のアップデートがこのゲームを更新しています。\n終わってから[再試行]を押してください。";
constexpr char kRecoveredNotice[] = "前回のアップデートが途中で終了していたため、続きを完了しました。";
constexpr char kPathTooLongNotice[] =
    "インストール先のパスが長すぎるため、ファイル[%s]を書き込めません。\n"
    "もっと短い名前のフォルダにインストールしてから、もう一度お試しください。";
constexpr char kUnexpectedFileNotice[] =
    "ファイル[%s]は、このアップデートで更新できるバージョンではありません。\n"
    "製品版のファイルに戻してから、もう一度アップデートしてください。";
constexpr uint64_t kMegabyte = 1u << 20;
constexpr DWORD kPumpIntervalMs = 15;
// Threads beside the updater's own that flush the staged files at the commit.
constexpr DWORD kFlushHelpers = 7;
constexpr SIZE_T kFlushHelperStack = 64 * 1024;

// The makers' tool writes delta entries only behind an updater that carries these bytes.
__attribute__((used)) const char* const kDeltaMarkerInImage = kAppliesDeltasMarker;

// The system's error of the last write, flush or move that failed: a refusal of access has a
// notice of its own. Flush helper threads may set it too.
volatile LONG g_last_write_error = ERROR_SUCCESS;

void NoteWriteFailure() { InterlockedExchange(&g_last_write_error, static_cast<LONG>(GetLastError())); }

void* AllocBlock(void*, size_t size) { return AllocOrWarn(size); }
void ReleaseBlock(void*, void* block) { free(block); }

// Output files are kernel handles: the C runtime's streams cost more calls per file and
// nothing here needs their buffering (the blocks are large; a journal line is one write).
void* OpenOutput(void*, const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return file;
  NoteWriteFailure();
  return nullptr;
}

size_t WriteOutput(void*, void* file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    DWORD written = 0;
    DWORD chunk = size - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - done);
    if (!WriteFile(static_cast<HANDLE>(file), bytes + done, chunk, &written, nullptr) || written == 0) {
      NoteWriteFailure();
      break;
    }
    done += written;
  }
  return done;
}

int CloseOutput(void*, void* file) { return CloseHandle(static_cast<HANDLE>(file)) ? 0 : -1; }

void RemoveOutput(void*, const char* path) { DeleteFileA(path); }

// Through the handle that wrote the file: no second open per file.
void SetOutputTime(void*, void* file, const char*, uint64_t filetime) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(filetime);
  time.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  SetFileTime(static_cast<HANDLE>(file), nullptr, nullptr, &time);
}

int ReplaceOutput(void*, const char* temporary, const char* target) {
  return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

void MakeFolder(void*, const char* path) { CreateDirectoryA(path, nullptr); }

// The controls are looked up once: under Wine every lookup is a round trip to the server.
void BeginFile(void* context, const char* path, int32_t file_size) {
  const CopyControls* controls = static_cast<const CopyControls*>(context);
  if (!controls) return;
  SendMessageA(controls->name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path));
  SendMessageA(controls->file_bar, PBM_SETRANGE, 0, MAKELPARAM(0, ProgressUnits(static_cast<uint64_t>(file_size))));
  SendMessageA(controls->file_bar, PBM_SETPOS, 0, 0);
}

void ShowProgress(void* context, uint32_t file_units, uint32_t overall_units) {
  const CopyControls* controls = static_cast<const CopyControls*>(context);
  if (!controls) return;
  SendMessageA(controls->file_bar, PBM_SETPOS, file_units, 0);
  SendMessageA(controls->total_bar, PBM_SETPOS, overall_units, 0);
  RefreshCopyProgress();
}

// Queued messages (a click, a repaint) are dispatched at a human rate, not after every block:
// under Wine each look at the queue is a round trip to the server.
void Pump(void*) {
  static DWORD last = 0;
  const DWORD now = GetTickCount();
  if (now - last < kPumpIntervalMs) return;
  last = now;
  PumpMessages();
}

// The staging and commit side: plain kernel calls.
int FileIsThere(void*, const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int CreateFolder(void*, const char* path) { return CreateDirectoryA(path, nullptr) ? 1 : 0; }

void RemoveFolder(void*, const char* path) { RemoveDirectoryA(path); }

int FlushFile(void*, const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    NoteWriteFailure();
    return -1;
  }
  BOOL flushed = FlushFileBuffers(file);
  CloseHandle(file);
  return flushed ? 0 : -1;
}

// Runs `worker` on this thread and on up to kFlushHelpers more, side by side, until each returns:
// the file system then serves several calls in one go instead of one after the other.
void RunOnHelpers(LPTHREAD_START_ROUTINE worker, void* work, size_t helpers_wanted) {
  HANDLE helpers[kFlushHelpers];
  DWORD started = 0;
  for (DWORD i = 0; i < kFlushHelpers && i < helpers_wanted; ++i) {
    HANDLE thread = CreateThread(nullptr, kFlushHelperStack, worker, work, 0, nullptr);
    if (!thread) break;
    helpers[started++] = thread;
  }
  worker(work);
  if (started > 0) WaitForMultipleObjects(started, helpers, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(helpers[i]);
}

// Flushes run side by side: the file system then commits several in one go instead of waiting
// for the disk once per file.
struct FlushWork {
  const char* const* paths;
  LONG count;
  volatile LONG next;
  volatile LONG failed;  // an index that failed, or -1
};

DWORD WINAPI FlushWorker(void* parameter) {
  FlushWork* work = static_cast<FlushWork*>(parameter);
  for (;;) {
    LONG index = InterlockedIncrement(&work->next) - 1;
    if (index >= work->count) return 0;
    if (FlushFile(nullptr, work->paths[index]) != 0) InterlockedExchange(&work->failed, index);
  }
}

int FlushFiles(void*, const char* const* paths, size_t count, size_t* failed) {
  FlushWork work{paths, static_cast<LONG>(count), 0, -1};
  RunOnHelpers(FlushWorker, &work, count > 0 ? count - 1 : 0);
  if (work.failed < 0) return 0;
  *failed = static_cast<size_t>(work.failed);
  return -1;
}

int MoveToFreeName(void*, const char* from, const char* to) {
  if (RenameToFreeName(from, to)) return 0;
  NoteWriteFailure();
  return -1;
}

int DeleteAnyFile(void*, const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileA(path) ? 0 : -1;
}

int IsReadOnly(void*, const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
}

int SetReadOnly(void*, const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return SetFileAttributesA(path, attributes | FILE_ATTRIBUTE_READONLY) ? 0 : -1;
}

// The staging folder goes as a whole once the journal is gone: its subfolders (each a few
// hundred numbered files at most) are emptied side by side, as the flushes run.
struct TreeWork {
  char root[kPathSize];
  volatile LONG next;  // the next subfolder to take
  volatile LONG done;  // 1 once a subfolder was missing: every later one is too
};

// Deletes every file directly inside `folder` and the folder itself, read-only files included.
void EmptyAndRemove(const char* folder) {
  char pattern[kPathSize];
  char path[kPathSize];
  if (!FormatText(pattern, sizeof pattern, "%s\\*", folder)) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!FormatText(path, sizeof path, "%s\\%s", folder, found.cFileName)) continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder);
}

DWORD WINAPI TreeWorker(void* parameter) {
  TreeWork* work = static_cast<TreeWork*>(parameter);
  char folder[kPathSize];
  while (!work->done) {
    const LONG index = InterlockedIncrement(&work->next) - 1;
    if (!FormatText(folder, sizeof folder, "%s\\%ld", work->root, static_cast<long>(index))) return 0;
    if (GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES) {
      InterlockedExchange(&work->done, 1);
      return 0;
    }
    EmptyAndRemove(folder);
  }
  return 0;
}

// The staging folder's subfolders are numbered from 0 without a gap; anything else in it is
// found by a last search.
void RemoveTreeNow(const char* path) {
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
  TreeWork work{};
  CopyText(work.root, sizeof work.root, path);
  RunOnHelpers(TreeWorker, &work, kFlushHelpers);
  // Whatever else is there (a gap left by a run that ended early): one more level, searched.
  char pattern[kPathSize];
  char sub[kPathSize];
  if (FormatText(pattern, sizeof pattern, "%s\\*", path)) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == '.') continue;
        if (FormatText(sub, sizeof sub, "%s\\%s", path, found.cFileName)) EmptyAndRemove(sub);
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
  }
  EmptyAndRemove(path);
}

// The old file stays as a second name of itself in the staging folder, and the new file is
// renamed over the target: both steps look up only names that exist or names in a small folder.
// Where the volume has no hard links, or the target cannot be replaced (read-only on Windows),
// the caller moves the old file aside instead.
int ReplaceKeeping(void*, const char* temporary, const char* target, const char* backup) {
  if (!CreateHardLinkA(backup, target, nullptr)) return -1;
  if (RenameOverExisting(temporary, target)) return 0;
  // The backup is the target itself under a second name: its attributes are the target's.
  if (!DeleteFileA(backup)) {
    const DWORD attributes = GetFileAttributesA(backup);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesA(backup, attributes & ~FILE_ATTRIBUTE_READONLY);
      DeleteFileA(backup);
      SetFileAttributesA(target, attributes);
    }
  }
  return -1;
}

// The file a delta entry rebuilds, held until the commit has moved it: others may read it, and
// the commit may rename it, but nobody may write it in between.
void* OpenBase(void*, const char* path, uint64_t* size) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) {
    CloseHandle(file);
    return nullptr;
  }
  *size = static_cast<uint64_t>(length.QuadPart);
  return file;
}

int ReadBase(void*, void* file, uint64_t offset, void* buffer, size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(static_cast<HANDLE>(file), buffer, static_cast<DWORD>(size), &read, &at)) return -1;
  return read == size ? 0 : -1;
}

void CloseBase(void*, void* file) { CloseHandle(static_cast<HANDLE>(file)); }

// Work beside the updater's own thread (hashing the player's file while its new version is
// built): a thread, joined by its handle.
struct Beside {
  void (*work)(void*);
  void* argument;
  HANDLE thread;
};

DWORD WINAPI BesideWorker(void* parameter) {
  Beside* beside = static_cast<Beside*>(parameter);
  beside->work(beside->argument);
  return 0;
}

void* StartBeside(void*, void (*work)(void*), void* argument) {
  Beside* beside = static_cast<Beside*>(malloc(sizeof(Beside)));
  if (!beside) return nullptr;
  beside->work = work;
  beside->argument = argument;
  beside->thread = CreateThread(nullptr, kFlushHelperStack, BesideWorker, beside, 0, nullptr);
  if (beside->thread) return beside;
  free(beside);
  return nullptr;
}

void JoinBeside(void*, void* started) {
  Beside* beside = static_cast<Beside*>(started);
  WaitForSingleObject(beside->thread, INFINITE);
  CloseHandle(beside->thread);
  free(beside);
}

// A finished commit's staging folder, renamed to its retired name and being removed beside the
// run (the end dialog, the directives); the end of the program waits for it. Another updater may
// take the game folder as soon as the lock is let go: it stages into a new staging folder, never
// into this one.
char g_retired[kPathSize];
void* g_retiring = nullptr;

void WaitForRetired() {
  if (g_retiring) JoinBeside(nullptr, g_retiring);
  g_retiring = nullptr;
}

void RemoveRetired(void*) { RemoveTreeNow(g_retired); }

// Discarding a stage and recovery wait for the removal, before the folder's lock is let go, so
// that another updater never stages into a folder still being emptied.
void RemoveTree(void*, const char* path) {
  WaitForRetired();
  RemoveTreeNow(path);
}

void RetireTree(void*, const char* path, const char* retired) {
  WaitForRetired();
  static const bool waits_at_exit = atexit(WaitForRetired) == 0;
  if (!waits_at_exit || !MoveFileExA(path, retired, 0)) return RemoveTreeNow(path);
  CopyText(g_retired, sizeof g_retired, retired);
  g_retiring = StartBeside(nullptr, RemoveRetired, nullptr);
  if (!g_retiring) RemoveTreeNow(retired);
}

void* OpenInput(void*, const char* path) { return fopen(path, "rb"); }

size_t ReadInput(void*, void* file, void* buffer, size_t size) {
  return fread(buffer, 1, size, static_cast<FILE*>(file));
}

void CloseInput(void*, void* file) { fclose(static_cast<FILE*>(file)); }

const CommitHooks kCommitHooks{nullptr,      FileIsThere, CreateFolder, RemoveFolder, FlushFile,
                               MoveToFreeName, DeleteAnyFile, IsReadOnly, SetReadOnly,  OpenInput,
                               ReadInput,     CloseInput,  FlushFiles,   RemoveTree,
                               ReplaceKeeping, OpenBase,   ReadBase,     CloseBase,    RetireTree,
                               StartBeside,    JoinBeside};

// A file the payload replaces must be free to go now: opened with the access its replacement
// takes (renaming, and writing unless it is read-only, so that a running program's image
// counts as held) and no sharing. A refusal of access is the player's rights, not a program
// holding the file. A folder in a file's place can never be replaced.
TargetState CheckReplaceable(void*, const char* path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return TargetState::Absent;
  const DWORD attributes = data.dwFileAttributes;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TargetState::Folder;
  DWORD access = DELETE | GENERIC_READ;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) access |= GENERIC_WRITE;
  HANDLE file = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_ACCESS_DENIED ? TargetState::Denied : TargetState::Held;
  }
  CloseHandle(file);
  return TargetState::Present;
}

ExtractHooks FileHooks(const CopyControls* controls) {
  ExtractHooks hooks{};
  hooks.context = const_cast<CopyControls*>(controls);
  hooks.alloc = AllocBlock;
  hooks.release = ReleaseBlock;
  hooks.open_output = OpenOutput;
  hooks.write_output = WriteOutput;
  hooks.close_output = CloseOutput;
  hooks.remove_output = RemoveOutput;
  hooks.set_file_time = SetOutputTime;
  hooks.replace_file = ReplaceOutput;
  hooks.make_folder = MakeFolder;
  hooks.begin_file = BeginFile;
  hooks.progress = ShowProgress;
  hooks.pump = Pump;
  return hooks;
}

}  // namespace

bool OpenPayloadFile(PayloadFile* payload) {
  payload->file = nullptr;
  char path[kPathSize];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return false;
  path[sizeof path - 1] = '\0';
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  ArchiveBounds bounds;
  if (!FindArchiveBoundsInFile(file, &bounds)) {
    fclose(file);
    return false;
  }
  // A trailer that points past itself leaves no payload rather than a wrapped-around size.
  const uint64_t span = ArchiveSpan(bounds);
  payload->size = span > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(span);
  SeekFile64(file, static_cast<int64_t>(bounds.start), SEEK_SET);
  payload->file = file;
  payload->source = MakeFileSource(&payload->stream, file, bounds.start, bounds.end);
  return true;
}

void ClosePayloadFile(PayloadFile* payload) {
  if (payload->file) fclose(payload->file);
  payload->file = nullptr;
}

namespace {

unsigned long WholeMegabytes(uint64_t bytes, bool round_up) {
  uint64_t megabytes = (bytes + (round_up ? kMegabyte - 1 : 0)) / kMegabyte;
  return megabytes > 0xFFFFFFFFu ? 0xFFFFFFFFul : static_cast<unsigned long>(megabytes);
}

// What the install sequence's hooks hold between calls: the payload open, the progress window.
struct WindowsInstall {
  const char* folder;  // the game's folder, where the programs that hold its files are looked for
  PayloadFile payload;
  CopyControls controls;
  ExtractHooks files;
  void* lock;  // the folder's lock while held
};

WindowsInstall* Of(void* context) { return static_cast<WindowsInstall*>(context); }

bool OpenPayload(void* context, ArchiveSource* source, uint64_t* size) {
  PayloadFile* payload = &Of(context)->payload;
  if (!OpenPayloadFile(payload)) return false;
  *source = payload->source;
  if (size) *size = payload->size;
  return true;
}

void ClosePayload(void* context) { ClosePayloadFile(&Of(context)->payload); }

bool FreeSpace(void*, const char* folder, uint64_t* available) {
  ULARGE_INTEGER free_bytes;
  if (!GetDiskFreeSpaceExA(folder, &free_bytes, nullptr, nullptr)) return false;
  *available = free_bytes.QuadPart;
  return true;
}

// What the check sees of the targets: no notice when there is no memory for it.
void* AllocQuietly(void*, size_t size) { return malloc(size); }

const ExtractHooks* BeginStaging(void* context, uint64_t payload_size) {
  WindowsInstall* install = Of(context);
  const uint32_t size = payload_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(payload_size);
  install->files = FileHooks(OpenCopyProgress(size, &install->controls) ? &install->controls : nullptr);
  return &install->files;
}

void EndStaging(void*) {
  PaintCopyProgress();
  CloseCopyProgress();
}

// In quiet mode nobody can free space, close a program or read a notice: each is the end of
// the attempt, and its result becomes the run's exit code.
bool RetrySpace(void*, uint64_t needed, uint64_t available) {
  if (IsQuietMode()) return false;
  return RetryBox(kNoSpaceNotice, WholeMegabytes(needed, true), WholeMegabytes(available, false)) != 0;
}

void NoteSpace(void*, uint64_t needed, uint64_t available) {
  LogLine("space needed: %llu bytes, free: %llu bytes", static_cast<unsigned long long>(needed),
          static_cast<unsigned long long>(available));
}

bool RetryInUse(void* context, const char* path) {
  char holders[kPathSize];
  const char* folder = Of(context)->folder;
  const int found = FindFileHolders(path, folder ? folder : "", holders, sizeof holders);
  LogLine("file in use: %s, held by %s", path, found ? holders : "(no program found)");
  if (IsQuietMode()) return false;
  if (found) return RetryBox(kInUseByNotice, path, holders) != 0;
  return RetryBox(kInUseNotice, path) != 0;
}

void TellWriteFailed(void*, const char* path) {
  LogLine("write failed: %s", path);
  if (!IsQuietMode()) ErrorBox(kWriteFailedNotice, path);
}

bool RetryLocked(void*) {
  LogLine("another updater is updating this game");
  if (IsQuietMode()) return false;
  return RetryBox("%s", kLockedNotice) != 0;
}

bool RetryDenied(void*, const char* path) {
  LogLine("access denied: %s", path);
  if (IsQuietMode()) return false;
  return RetryBox(kDeniedNotice, path) != 0;
}

bool WriteDenied(void*) { return g_last_write_error == ERROR_ACCESS_DENIED; }

void TellRecovered(void*) {
  LogLine("an earlier update's commit was finished");
  if (!IsQuietMode()) ErrorBox("%s", kRecoveredNotice);
}

// One updater per game: a kernel object named after the folder, gone with the last handle, so a
// killed run leaves nothing behind.
bool LockFolder(void* context, const char* folder) {
  InterlockedExchange(&g_last_write_error, ERROR_SUCCESS);
  return HoldFolderLock(folder, &Of(context)->lock);
}

void UnlockFolder(void* context) {
  ReleaseFolderLock(Of(context)->lock);
  Of(context)->lock = nullptr;
}

void TellPathTooLong(void*, const char* path) {
  LogLine("path too long: %s", path);
  if (!IsQuietMode()) ErrorBox(kPathTooLongNotice, path);
}

void TellUnexpectedFile(void*, const char* path) {
  LogLine("unexpected file: %s", path);
  if (!IsQuietMode()) ErrorBox(kUnexpectedFileNotice, path);
}

InstallHooks MakeInstallHooks(WindowsInstall* install) {
  return InstallHooks{install,      &kCommitHooks, OpenPayload,  ClosePayload, FreeSpace,    CheckReplaceable,
                      AllocQuietly, ReleaseBlock,  BeginStaging, EndStaging,   RetrySpace,   RetryInUse,
                      TellWriteFailed, LockFolder, UnlockFolder, RetryLocked,  RetryDenied,  WriteDenied,
                      TellRecovered, NoteSpace, TellPathTooLong, TellUnexpectedFile};
}

}  // namespace

void TellPayloadDamaged() {
  CloseCopyProgress();
  if (IsQuietMode()) {
    LogLine("payload damaged");
    return;
  }
  ErrorBox("%s", kDamagedNotice);
}

PayloadResult ExtractPayload(const char* folder, ExtractMode mode) {
  WindowsInstall install{};
  install.folder = folder;
  if (mode == ExtractMode::Full) {
    const InstallHooks hooks = MakeInstallHooks(&install);
    LogLine("updating %s", folder);
    InstallReport report;
    const PayloadResult result = InstallPayload(folder, &hooks, &report);
    LogLine("files staged: %lu, already new: %lu, folders: %lu%s; result: %s",
            static_cast<unsigned long>(report.staging.files), static_cast<unsigned long>(report.staging.unchanged),
            static_cast<unsigned long>(report.staging.folders),
            report.staged ? (report.committed == CommitResult::Done ? ", committed" : ", not committed") : "",
            result == PayloadResult::Done ? "done" : "not done");
    return result;
  }
  if (!OpenPayloadFile(&install.payload)) return PayloadResult::Unreadable;
  ExtractHooks hooks = FileHooks(nullptr);
  ExtractReport report;
  const int extracted = ExtractArchive(&install.payload.source, folder, mode, &hooks, &report);
  ClosePayloadFile(&install.payload);
  if (extracted == 0) return PayloadResult::Done;
  return report.status == ExtractStatus::OutputFailed ? PayloadResult::WriteFailed : PayloadResult::Damaged;
}

bool FinishEarlierUpdate(const char* folder) {
  WindowsInstall install{};
  const InstallHooks hooks = MakeInstallHooks(&install);
  return FinishEarlierCommit(folder, &hooks) == PayloadResult::Done;
}
