// The updater side of the payload: its own file, the copy progress window and the failure exit.
#include "payload/payload.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "payload/archive_bounds.h"
#include "payload/copy_progress.h"
#include "payload/payload_file.h"
#include "payload/extract_core.h"
#include "payload/rename_file.h"
#include "payload/staging.h"
#include "resource.h"
#include "shell/lifetime.h"
#include "shell/services.h"

namespace {

constexpr char kDamagedNotice[] = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。";
constexpr char kNoSpaceNotice[] =
    "ディスクの空き容量が不足しています。\n必要な空き容量: %lu MB\n現在の空き容量: %lu MB\n"
    "空き容量を増やしてから[再試行]を押してください。";
constexpr char kInUseNotice[] = "ファイル[%s]に書き込めません。\nゲームを終了してから[再試行]を押してください。";
constexpr char kWriteFailedNotice[] = "ファイル[%s]の書き込みに失敗しました。";
constexpr uint64_t kMegabyte = 1u << 20;
// Threads beside the updater's own that flush the staged files at the commit.
constexpr DWORD kFlushHelpers = 7;
constexpr SIZE_T kFlushHelperStack = 64 * 1024;

void* AllocBlock(void*, size_t size) { return AllocOrWarn(size); }
void ReleaseBlock(void*, void* block) { free(block); }

// Output files are kernel handles: the C runtime's streams cost more calls per file and
// nothing here needs their buffering (the blocks are large; a journal line is one write).
void* OpenOutput(void*, const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

size_t WriteOutput(void*, void* file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    DWORD written = 0;
    DWORD chunk = size - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - done);
    if (!WriteFile(static_cast<HANDLE>(file), bytes + done, chunk, &written, nullptr) || written == 0) break;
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

void Pump(void*) { PumpMessages(); }

// The staging and commit side: plain kernel calls.
int FileIsThere(void*, const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int CreateFolder(void*, const char* path) { return CreateDirectoryA(path, nullptr) ? 1 : 0; }

void RemoveFolder(void*, const char* path) { RemoveDirectoryA(path); }

int FlushFile(void*, const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  BOOL flushed = FlushFileBuffers(file);
  CloseHandle(file);
  return flushed ? 0 : -1;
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
  HANDLE helpers[kFlushHelpers];
  DWORD started = 0;
  for (DWORD i = 0; i < kFlushHelpers && i + 1 < count; ++i) {
    HANDLE thread = CreateThread(nullptr, kFlushHelperStack, FlushWorker, &work, 0, nullptr);
    if (!thread) break;
    helpers[started++] = thread;
  }
  FlushWorker(&work);
  if (started > 0) WaitForMultipleObjects(started, helpers, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(helpers[i]);
  if (work.failed < 0) return 0;
  *failed = static_cast<size_t>(work.failed);
  return -1;
}

int MoveToFreeName(void*, const char* from, const char* to) { return RenameToFreeName(from, to) ? 0 : -1; }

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

void* OpenInput(void*, const char* path) { return fopen(path, "rb"); }

size_t ReadInput(void*, void* file, void* buffer, size_t size) {
  return fread(buffer, 1, size, static_cast<FILE*>(file));
}

void CloseInput(void*, void* file) { fclose(static_cast<FILE*>(file)); }

const CommitHooks kCommitHooks{nullptr,      FileIsThere, CreateFolder, RemoveFolder, FlushFile,
                               MoveToFreeName, DeleteAnyFile, IsReadOnly, SetReadOnly,  OpenInput,
                               ReadInput,     CloseInput,  FlushFiles};

// The check of every target before staging: the first one held, and what was seen of each.
struct TargetCheck {
  char held[kPathSize];
  TargetSeen* seen;  // one for each file entry, or null
  uint32_t files;
  uint32_t count;
};

void NoteSeen(TargetCheck* check, TargetSeen seen) {
  if (check->seen && check->count < check->files) check->seen[check->count] = seen;
  ++check->count;
}

// A file the payload replaces must be free to go now: opened with the access its replacement
// takes (renaming, and writing unless it is read-only, so that a running program's image
// counts as held) and no sharing. A folder in a file's place can never be replaced.
int CheckReplaceable(void* context, const char* path, int is_folder) {
  if (is_folder) return 0;
  TargetCheck* check = static_cast<TargetCheck*>(context);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    NoteSeen(check, TargetSeen::Absent);
    return 0;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 1;
  DWORD access = DELETE | GENERIC_READ;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) access |= GENERIC_WRITE;
  HANDLE file = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    CopyText(check->held, kPathSize, path);
    return 1;
  }
  CloseHandle(file);
  NoteSeen(check, TargetSeen::Present);
  return 0;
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

// Damage of any kind: one notice, the work folder gone, exit code -1 through the normal exit.
[[noreturn]] void FailureExit() {
  CloseCopyProgress();
  ErrorBox("%s", kDamagedNotice);
  RemoveWorkFolder();
  exit(-1);
}

bool IsDamage(ExtractStatus status) { return status != ExtractStatus::OutputFailed; }

unsigned long WholeMegabytes(uint64_t bytes, bool round_up) {
  uint64_t megabytes = (bytes + (round_up ? kMegabyte - 1 : 0)) / kMegabyte;
  return megabytes > 0xFFFFFFFFu ? 0xFFFFFFFFul : static_cast<unsigned long>(megabytes);
}

enum class Step { Go, Again, CallOff };

// Free space on the folder's drive for the new files beside the old ones; unknown counts as enough.
Step CheckFreeSpace(const char* folder, const ArchiveSurvey* survey) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return Step::Go;
  uint64_t needed = RequiredFreeSpace(survey);
  if (available.QuadPart >= needed) return Step::Go;
  return RetryBox(kNoSpaceNotice, WholeMegabytes(needed, true), WholeMegabytes(available.QuadPart, false))
             ? Step::Again
             : Step::CallOff;
}

Step AskAboutHeldFile(const char* path) { return RetryBox(kInUseNotice, path) ? Step::Again : Step::CallOff; }

// Staging and commit, once every target has been checked.
Step StageAndCommit(const char* folder, const TargetCheck* check) {
  PayloadFile walk;
  if (!OpenPayloadFile(&walk)) FailureExit();
  CopyControls controls;
  ExtractHooks files = FileHooks(OpenCopyProgress(walk.size, &controls) ? &controls : nullptr);
  Stage stage;
  ExtractReport report;
  int staged = StageArchive(&stage, &walk.source, folder, &files, &kCommitHooks, &report);
  ClosePayloadFile(&walk);
  PaintCopyProgress();
  CloseCopyProgress();
  PayloadFile fresh;
  if (!OpenPayloadFile(&fresh)) FailureExit();
  if (staged != 0) {
    DiscardStage(&stage, &fresh.source);
    ClosePayloadFile(&fresh);
    if (IsDamage(report.status)) FailureExit();
    ErrorBox(kWriteFailedNotice, stage.failed);
    return Step::CallOff;
  }
  char path[kPathSize];
  CommitResult committed = CommitStage(&stage, &fresh.source, path, check->seen, check->seen ? check->files : 0);
  ClosePayloadFile(&fresh);
  switch (committed) {
    case CommitResult::Done: return Step::Go;
    case CommitResult::WriteFailed: ErrorBox(kWriteFailedNotice, path); return Step::CallOff;
    case CommitResult::Blocked:
    case CommitResult::Pending: return AskAboutHeldFile(path);
  }
  return Step::CallOff;
}

// One attempt at the whole installation.
Step InstallOnce(const char* folder) {
  char path[kPathSize];
  if (RecoverCommit(folder, &kCommitHooks, path) == RecoveryResult::Blocked) return AskAboutHeldFile(path);

  // Nothing is written before every header has been read and the folder can take the files.
  PayloadFile walk;
  if (!OpenPayloadFile(&walk)) FailureExit();
  ArchiveSurvey survey;
  ExtractReport report;
  if (SurveyArchive(&walk.source, folder, nullptr, nullptr, &survey, &report) != 0) FailureExit();
  ClosePayloadFile(&walk);
  Step step = CheckFreeSpace(folder, &survey);
  if (step != Step::Go) return step;

  // Without memory for what is seen of each target the commit asks the file system instead.
  TargetCheck check;
  check.held[0] = '\0';
  check.files = survey.files;
  check.count = 0;
  check.seen = static_cast<TargetSeen*>(calloc(survey.files ? survey.files : 1, sizeof(TargetSeen)));
  if (!OpenPayloadFile(&walk)) FailureExit();
  int held = SurveyArchive(&walk.source, folder, CheckReplaceable, &check, &survey, &report);
  ClosePayloadFile(&walk);
  step = held != 0 ? AskAboutHeldFile(check.held) : StageAndCommit(folder, &check);
  free(check.seen);
  return step;
}

}  // namespace

int ExtractPayload(const char* folder, ExtractMode mode) {
  if (mode == ExtractMode::Full) {
    for (;;) {
      Step step = InstallOnce(folder);
      if (step == Step::Go) return 0;
      if (step == Step::CallOff) return -1;
    }
  }
  PayloadFile walk;
  if (!OpenPayloadFile(&walk)) FailureExit();
  ExtractHooks hooks = FileHooks(nullptr);
  ExtractReport report;
  if (ExtractArchive(&walk.source, folder, mode, &hooks, &report) != 0) FailureExit();
  ClosePayloadFile(&walk);
  return 0;
}
