// The install sequence of a full update: the folder's lock, recovery, survey, free space, the
// check of the targets, staging, commit or discard, each attempt tried again while a notice asks
// to; and the recovery on its own.
#include "payload/install.h"

#include <cstring>

namespace {

// One attempt: tried again, or ended with its result.
struct Attempt {
  bool again;
  PayloadResult result;
};

constexpr Attempt kGo{false, PayloadResult::Done};
constexpr Attempt kAgain{true, PayloadResult::Done};

Attempt End(PayloadResult result) { return Attempt{false, result}; }
bool Ended(Attempt attempt) { return attempt.again || attempt.result != PayloadResult::Done; }

// Any failure of staging but a write or a player's file of another version is damage of the
// payload.
bool IsDamage(ExtractStatus status) {
  return status != ExtractStatus::OutputFailed && status != ExtractStatus::UnexpectedFile;
}

// A notice naming a file that calls the update off: its own when the updater has one, else the
// write failure's.
Attempt TellNamed(const InstallHooks* hooks, InstallReport* report, const char* path,
                  void (*tell)(void* context, const char* path), PayloadResult result) {
  CopyText(report->path, sizeof report->path, path);
  (tell ? tell : hooks->tell_write_failed)(hooks->context, path);
  return End(result);
}

Attempt AskAboutFileInUse(const InstallHooks* hooks, InstallReport* report, const char* path) {
  CopyText(report->path, sizeof report->path, path);
  return hooks->retry_in_use(hooks->context, path) ? kAgain : End(PayloadResult::FileInUse);
}

// A file the player may not write has its own notice; without one the in-use notice names it.
Attempt AskAboutDenied(const InstallHooks* hooks, InstallReport* report, const char* path) {
  if (!hooks->retry_denied) return AskAboutFileInUse(hooks, report, path);
  CopyText(report->path, sizeof report->path, path);
  return hooks->retry_denied(hooks->context, path) ? kAgain : End(PayloadResult::AccessDenied);
}

Attempt TellWriteFailed(const InstallHooks* hooks, InstallReport* report, const char* path) {
  if (hooks->write_denied && hooks->write_denied(hooks->context)) return AskAboutDenied(hooks, report, path);
  CopyText(report->path, sizeof report->path, path);
  hooks->tell_write_failed(hooks->context, path);
  return End(PayloadResult::WriteFailed);
}

void TellRecovered(const InstallHooks* hooks) {
  if (hooks->tell_recovered) hooks->tell_recovered(hooks->context);
}

// A target, or the journal, whose path would be over the limit: named whole, before anything is
// written.
Attempt TellPathTooLong(const InstallHooks* hooks, InstallReport* report, const char* folder, const char* name) {
  char path[2 * kPathSize];
  FormatText(path, sizeof path, "%s\\%s", folder, name);
  return TellNamed(hooks, report, path, hooks->tell_path_too_long, PayloadResult::PathTooLong);
}

// Free space on the folder's drive for the new files beside the old ones; unknown counts as enough.
Attempt CheckFreeSpace(const InstallHooks* hooks, const char* folder, const ArchiveSurvey* survey) {
  uint64_t available = 0;
  if (!hooks->free_space(hooks->context, folder, &available)) return kGo;
  const uint64_t needed = RequiredFreeSpace(survey);
  if (hooks->note_space) hooks->note_space(hooks->context, needed, available);
  if (available >= needed) return kGo;
  return hooks->retry_space(hooks->context, needed, available) ? kAgain : End(PayloadResult::NoSpace);
}

// The check of every target before staging: the first one held, and what was seen of each.
struct TargetCheck {
  const InstallHooks* hooks;
  char held[kPathSize];  // empty for a folder in a file's place
  bool denied;           // `held` may not be written rather than held
  TargetSeen* seen;      // one for each file entry, or null
  uint64_t* sizes;       // the size of each target seen Present, or null
  uint32_t files;
  uint32_t count;
};

void NoteSeen(TargetCheck* check, TargetSeen seen, uint64_t size = 0) {
  if (check->seen && check->count < check->files) check->seen[check->count] = seen;
  if (check->sizes && check->count < check->files) check->sizes[check->count] = size;
  ++check->count;
}

int CheckTarget(void* context, const char* path, int is_folder) {
  if (is_folder) return 0;
  TargetCheck* check = static_cast<TargetCheck*>(context);
  uint64_t size = 0;
  switch (check->hooks->check_target(check->hooks->context, path, &size)) {
    case TargetState::Absent: NoteSeen(check, TargetSeen::Absent); return 0;
    case TargetState::Present: NoteSeen(check, TargetSeen::Present, size); return 0;
    case TargetState::Held: CopyText(check->held, sizeof check->held, path); return 1;
    case TargetState::Denied:
      CopyText(check->held, sizeof check->held, path);
      check->denied = true;
      return 1;
    case TargetState::Folder: return 1;
  }
  return 1;
}

// Staging and commit, once every target has been checked.
Attempt StageAndCommit(const InstallHooks* hooks, const char* folder, const ArchiveSurvey* survey,
                       const TargetCheck* check, InstallReport* report) {
  ArchiveSource source;
  uint64_t size = 0;
  if (!hooks->open_payload(hooks->context, &source, &size)) return End(PayloadResult::Unreadable);
  const ExtractHooks* files = hooks->begin_staging(hooks->context, StagingWork(survey, size));
  Stage stage;
  const int staged =
      StageArchive(&stage, &source, folder, files, hooks->commit, &report->staging, check->seen,
                   check->seen ? check->files : 0, check->sizes);
  hooks->close_payload(hooks->context);
  hooks->end_staging(hooks->context);
  if (staged != 0) {
    DiscardStage(&stage);
    if (report->staging.status == ExtractStatus::UnexpectedFile) {
      return TellNamed(hooks, report, stage.failed, hooks->tell_unexpected_file, PayloadResult::UnexpectedFile);
    }
    if (IsDamage(report->staging.status)) return End(PayloadResult::Damaged);
    return TellWriteFailed(hooks, report, stage.failed);
  }
  report->staged = true;
  char path[kPathSize];
  report->committed = CommitStage(&stage, path, check->seen, check->seen ? check->files : 0);
  switch (report->committed) {
    case CommitResult::Done: return kGo;
    case CommitResult::WriteFailed: return TellWriteFailed(hooks, report, path);
    case CommitResult::Blocked:
    case CommitResult::Pending: return AskAboutFileInUse(hooks, report, path);
  }
  return End(PayloadResult::WriteFailed);
}

// The targets checked, then staging and commit.
Attempt CheckAndInstall(const InstallHooks* hooks, const char* folder, const ArchiveSurvey* survey,
                        InstallReport* report) {
  // Without memory for what is seen of each target the commit asks the file system instead;
  // without memory for their sizes every file is staged, none compared with its target first.
  TargetCheck check;
  check.hooks = hooks;
  check.held[0] = '\0';
  check.denied = false;
  check.files = survey->files;
  check.count = 0;
  const size_t seen_size = (survey->files ? survey->files : 1) * sizeof(TargetSeen);
  check.seen = static_cast<TargetSeen*>(hooks->alloc(hooks->context, seen_size));
  if (check.seen) memset(check.seen, 0, seen_size);
  const size_t sizes_size = (survey->files ? survey->files : 1) * sizeof(uint64_t);
  check.sizes = check.seen ? static_cast<uint64_t*>(hooks->alloc(hooks->context, sizes_size)) : nullptr;
  ArchiveSource source;
  Attempt attempt = End(PayloadResult::Unreadable);
  if (hooks->open_payload(hooks->context, &source, nullptr)) {
    ArchiveSurvey again;
    ExtractReport walk;
    const SurveyResult checked = SurveyArchive(&source, folder, CheckTarget, &check, &again, &walk);
    hooks->close_payload(hooks->context);
    if (checked == SurveyResult::Complete) {
      attempt = StageAndCommit(hooks, folder, survey, &check, report);
    } else if (check.denied) {
      attempt = AskAboutDenied(hooks, report, check.held);
    } else {
      attempt = AskAboutFileInUse(hooks, report, check.held);
    }
  }
  if (check.sizes) hooks->release(hooks->context, check.sizes);
  if (check.seen) hooks->release(hooks->context, check.seen);
  return attempt;
}

// Another updater may be at work on the folder: the folder is its own until it lets go.
bool LockFolder(const InstallHooks* hooks, const char* folder) {
  return !hooks->lock_folder || hooks->lock_folder(hooks->context, folder);
}

void UnlockFolder(const InstallHooks* hooks) {
  if (hooks->lock_folder && hooks->unlock_folder) hooks->unlock_folder(hooks->context);
}

// An earlier run's commit finished, or the file that keeps it from finishing.
Attempt Recover(const InstallHooks* hooks, const char* folder, InstallReport* report) {
  char path[kPathSize];
  switch (RecoverCommit(folder, hooks->commit, path)) {
    case RecoveryResult::NoJournal: return kGo;
    case RecoveryResult::Finished: TellRecovered(hooks); return kGo;
    case RecoveryResult::Blocked:
      if (hooks->write_denied && hooks->write_denied(hooks->context)) return AskAboutDenied(hooks, report, path);
      return AskAboutFileInUse(hooks, report, path);
  }
  return kGo;
}

Attempt InstallLocked(const InstallHooks* hooks, const char* folder, InstallReport* report) {
  Attempt attempt = Recover(hooks, folder, report);
  if (Ended(attempt)) return attempt;
  // Nothing is written before every header has been read and the folder can take the files.
  ArchiveSource source;
  if (!hooks->open_payload(hooks->context, &source, nullptr)) return End(PayloadResult::Unreadable);
  ArchiveSurvey survey;
  ExtractReport walk;
  const SurveyResult surveyed = SurveyArchive(&source, folder, nullptr, nullptr, &survey, &walk);
  hooks->close_payload(hooks->context);
  if (surveyed != SurveyResult::Complete) {
    if (walk.status == ExtractStatus::PathTooLong) return TellPathTooLong(hooks, report, folder, walk.entry);
    return End(PayloadResult::Damaged);
  }
  attempt = CheckFreeSpace(hooks, folder, &survey);
  if (Ended(attempt)) return attempt;
  return CheckAndInstall(hooks, folder, &survey, report);
}

Attempt InstallOnce(const InstallHooks* hooks, const char* folder, InstallReport* report) {
  memset(report, 0, sizeof *report);
  if (!LockFolder(hooks, folder)) {
    return hooks->retry_locked && hooks->retry_locked(hooks->context) ? kAgain : End(PayloadResult::Locked);
  }
  const Attempt attempt = InstallLocked(hooks, folder, report);
  UnlockFolder(hooks);
  return attempt;
}

// The recovery alone, under the lock; a folder another updater holds is left to it.
Attempt RecoverOnce(const InstallHooks* hooks, const char* folder, InstallReport* report) {
  memset(report, 0, sizeof *report);
  if (!LockFolder(hooks, folder)) return kGo;
  const Attempt attempt = Recover(hooks, folder, report);
  UnlockFolder(hooks);
  return attempt;
}

}  // namespace

bool IsFatal(PayloadResult result) {
  return result == PayloadResult::Unreadable || result == PayloadResult::Damaged;
}

PayloadResult InstallPayload(const char* folder, const InstallHooks* hooks, InstallReport* report) {
  InstallReport local;
  if (!report) report = &local;
  for (;;) {
    Attempt attempt = InstallOnce(hooks, folder, report);
    if (!attempt.again) return attempt.result;
  }
}

PayloadResult FinishEarlierCommit(const char* folder, const InstallHooks* hooks, InstallReport* report) {
  InstallReport local;
  if (!report) report = &local;
  for (;;) {
    Attempt attempt = RecoverOnce(hooks, folder, report);
    if (!attempt.again) return attempt.result;
  }
}
