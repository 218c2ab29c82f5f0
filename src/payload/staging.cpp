// Survey, staging, journalled commit and recovery of the payload installation.
#include "payload/staging.h"

#include <cstring>

namespace {

constexpr char kTemporarySuffix[] = ".~zp";
constexpr char kJournalHeading[] = "ZOLMIR journal 1";
constexpr char kJournalEnd[] = "end";
constexpr char kLineEnd[] = "\r\n";
constexpr uint32_t kFirstFolderSlots = 16;
// A journal line: two relative paths, the tab between them and the line end.
constexpr size_t kJournalLineSize = 2 * kPathSize + 4;
constexpr size_t kJournalBlockSize = 4096;
// Temporaries handed to flush_files at once.
constexpr size_t kFlushBatchSize = 128;

// ---------------------------------------------------------------------------------------------
// Side paths

bool MakeSidePath(char* side, const char* target, const char* suffix) {
  return FormatText(side, kPathSize, "%s%s", target, suffix) != 0;
}

// The temporary and the backup both fit beside the target (MakeTemporaryPath's short fallback
// would give two long targets of one folder the same temporary).
bool SidePathsFit(const char* target) {
  char side[kPathSize];
  return MakeSidePath(side, target, kBackupSuffix);
}

const char* Relative(const Stage* stage, const char* path) { return path + strlen(stage->folder) + 1; }

// ---------------------------------------------------------------------------------------------
// The walk's hooks during staging: the files' own, except that a finished temporary stays where
// it is (named in the journal being written) and created folders are remembered.

Stage* Of(void* context) { return static_cast<Stage*>(context); }

void* StageAlloc(void* c, size_t size) { return Of(c)->files->alloc(Of(c)->files->context, size); }
void StageRelease(void* c, void* block) { Of(c)->files->release(Of(c)->files->context, block); }
void* StageOpen(void* c, const char* path) { return Of(c)->files->open_output(Of(c)->files->context, path); }
size_t StageWrite(void* c, void* file, const void* data, size_t size) {
  return Of(c)->files->write_output(Of(c)->files->context, file, data, size);
}
int StageClose(void* c, void* file) { return Of(c)->files->close_output(Of(c)->files->context, file); }
void StageRemove(void* c, const char* path) { Of(c)->files->remove_output(Of(c)->files->context, path); }
void StageTime(void* c, void* file, const char* path, uint64_t filetime) {
  Of(c)->files->set_file_time(Of(c)->files->context, file, path, filetime);
}
void StageBegin(void* c, const char* path, int32_t size) { Of(c)->files->begin_file(Of(c)->files->context, path, size); }
void StageProgress(void* c, uint32_t file_units, uint32_t overall_units) {
  Of(c)->files->progress(Of(c)->files->context, file_units, overall_units);
}
void StagePump(void* c) { Of(c)->files->pump(Of(c)->files->context); }

bool WriteJournalText(Stage* stage, const char* text) {
  size_t size = strlen(text);
  return stage->files->write_output(stage->files->context, stage->journal_file, text, size) == size;
}

int StageKeep(void* c, const char* temporary, const char* target) {
  Stage* stage = Of(c);
  // Only a temporary named after its target can be named in the journal (the survey saw to it).
  if (!SidePathsFit(target)) {
    CopyText(stage->failed, sizeof stage->failed, target);
    return -1;
  }
  // One write a line: the journal reaches the system line by line without a buffer of its own.
  char line[kJournalLineSize];
  if (!FormatText(line, sizeof line, "%s\t%s%s", Relative(stage, temporary), Relative(stage, target), kLineEnd) ||
      !WriteJournalText(stage, line)) {
    CopyText(stage->failed, sizeof stage->failed, stage->journal);
    return -1;
  }
  ++stage->lines;
  return 0;
}

bool RememberFolder(Stage* stage, const char* path) {
  if (stage->created_count == stage->created_capacity) {
    uint32_t slots = stage->created_capacity ? stage->created_capacity * 2 : kFirstFolderSlots;
    char* grown = static_cast<char*>(stage->files->alloc(stage->files->context, slots * kPathSize));
    if (!grown) return false;
    if (stage->created) {
      memcpy(grown, stage->created, stage->created_count * kPathSize);
      stage->files->release(stage->files->context, stage->created);
    }
    stage->created = grown;
    stage->created_capacity = slots;
  }
  CopyText(stage->created + stage->created_count * kPathSize, kPathSize, path);
  ++stage->created_count;
  return true;
}

void StageFolder(void* c, const char* path) {
  Stage* stage = Of(c);
  if (stage->hooks->create_folder(stage->hooks->context, path) != 1) return;
  if (RememberFolder(stage, path)) return;
  // A folder that could not be remembered would outlive a failure: it goes again, and the
  // files inside it then fail to open.
  stage->hooks->remove_folder(stage->hooks->context, path);
  stage->out_of_memory = true;
}

void ReleaseStage(Stage* stage) {
  if (stage->journal_file) {
    stage->files->close_output(stage->files->context, stage->journal_file);
    stage->journal_file = nullptr;
  }
  if (stage->created) stage->files->release(stage->files->context, stage->created);
  stage->created = nullptr;
  stage->created_count = stage->created_capacity = 0;
}

int DeleteTemporary(void* context, const char* path, int is_folder) {
  if (is_folder) return 0;
  const CommitHooks* hooks = static_cast<const CommitHooks*>(context);
  char temporary[kPathSize];
  MakeTemporaryPath(temporary, path);
  if (hooks->file_exists(hooks->context, temporary)) hooks->delete_file(hooks->context, temporary);
  return 0;
}

bool Exists(const CommitHooks* hooks, const char* path) { return hooks->file_exists(hooks->context, path) == 1; }
bool Move(const CommitHooks* hooks, const char* from, const char* to) {
  return hooks->move_file(hooks->context, from, to) == 0;
}

// ---------------------------------------------------------------------------------------------
// The journal

struct JournalReader {
  const CommitHooks* hooks;
  void* file;
  char block[kJournalBlockSize];
  size_t start;
  size_t end;
};

// The next line without its line end: 1, 0 at the end of the journal, -1 for a line too long
// or one that does not end in CR LF.
int ReadJournalLine(JournalReader* reader, char* line, size_t size) {
  size_t length = 0;
  bool any = false;
  for (;;) {
    if (reader->start == reader->end) {
      reader->start = 0;
      reader->end = reader->hooks->read_input(reader->hooks->context, reader->file, reader->block,
                                              sizeof reader->block);
      if (reader->end == 0) return any ? -1 : 0;
    }
    char c = reader->block[reader->start++];
    any = true;
    if (c == '\n') {
      if (length == 0 || line[length - 1] != '\r') return -1;
      line[length - 1] = '\0';
      return 1;
    }
    if (length + 1 >= size) return -1;
    line[length++] = c;
  }
}

// Splits "<temporary>\t<target>" into full paths inside `folder`: both names must stay inside it.
bool ParseJournalLine(const char* line, const char* folder, char* temporary, char* target) {
  const char* tab = strchr(line, '\t');
  if (!tab || strchr(tab + 1, '\t')) return false;
  char name[kPathSize];
  size_t length = static_cast<size_t>(tab - line);
  if (length >= sizeof name) return false;
  memcpy(name, line, length);
  name[length] = '\0';
  if (!IsSafeEntryName(name, length + 1, 0) || !JoinDestinationPath(temporary, folder, name)) return false;
  length = strlen(tab + 1);
  if (!IsSafeEntryName(tab + 1, length + 1, 0) || !JoinDestinationPath(target, folder, tab + 1)) return false;
  // The temporary is the target's own, so a journal can never name another file to be moved.
  char expected[kPathSize];
  return SidePathsFit(target) && MakeSidePath(expected, target, kTemporarySuffix) &&
         strcmp(temporary, expected) == 0;
}

using JournalStep = bool (*)(const CommitHooks* hooks, void* state, const char* temporary, const char* target);

// Runs `step` on the journal's lines in order, the first `limit` of them (all when 0): 1 when
// every step held, 0 when one failed (its target in `failed`, its number from 1 in `*reached`),
// -1 when the journal is missing or malformed from that line on. A null `step` only checks the
// journal. `state` goes to every step.
int WalkJournal(const CommitHooks* hooks, const char* journal, const char* folder, JournalStep step,
                size_t limit, char* failed, size_t* reached = nullptr, void* state = nullptr) {
  JournalReader local;
  JournalReader* reader = &local;
  reader->hooks = hooks;
  reader->start = reader->end = 0;
  reader->file = hooks->open_input(hooks->context, journal);
  if (!reader->file) return -1;
  char line[kJournalLineSize];
  char temporary[kPathSize];
  char target[kPathSize];
  int result = -1;
  size_t count = 0;
  if (ReadJournalLine(reader, line, sizeof line) == 1 && strcmp(line, kJournalHeading) == 0) {
    for (;;) {
      if (ReadJournalLine(reader, line, sizeof line) != 1) break;
      if (strcmp(line, kJournalEnd) == 0) {
        result = ReadJournalLine(reader, line, sizeof line) == 0 ? 1 : -1;
        break;
      }
      if (!ParseJournalLine(line, folder, temporary, target)) break;
      ++count;
      if (step && !step(hooks, state, temporary, target)) {
        if (failed) CopyText(failed, kPathSize, target);
        if (reached) *reached = count;
        result = 0;
        break;
      }
      if (count == limit) {
        result = 1;
        break;
      }
    }
  }
  hooks->close_input(hooks->context, reader->file);
  return result;
}

// The new file of a target that was read-only is read-only too.
bool CarryReadOnly(const CommitHooks* hooks, const char* backup, const char* target) {
  if (!hooks->is_read_only(hooks->context, backup) || hooks->is_read_only(hooks->context, target)) return true;
  return hooks->set_read_only(hooks->context, target) == 0;
}

// One target forward: the old file aside, the temporary into place, the old read-only attribute
// on the new file. Each state a kill can leave is picked up again from where it stopped.
bool PutInPlace(const CommitHooks* hooks, void*, const char* temporary, const char* target) {
  char backup[kPathSize];
  MakeSidePath(backup, target, kBackupSuffix);
  if (Exists(hooks, temporary)) {
    if (Exists(hooks, target)) {
      // A backup beside a target that is still there is left over from something else.
      if (Exists(hooks, backup)) hooks->delete_file(hooks->context, backup);
      if (!Move(hooks, target, backup)) return false;
    }
    if (!Move(hooks, temporary, target)) return false;
  } else if (!Exists(hooks, target)) {
    // Neither the new file nor the old one in place: the old one goes back, if there is one.
    return !Exists(hooks, backup) || Move(hooks, backup, target);
  }
  // In place (also a later duplicate of a name, whose temporary the first one took).
  return !Exists(hooks, backup) || CarryReadOnly(hooks, backup, target);
}

// The commit's own run knows, line by line, what the check before staging saw of each target
// and what it did itself: a new name's temporary moves straight into place, an old file goes
// aside without asking first, and only the backups made are deleted. Every move's result is
// still checked, and whatever is not as expected (a duplicate name, a file that came or went,
// a stray backup) takes the careful way above. Recovery, knowing nothing, always takes that.
enum LineOutcome : uint8_t { kUnknownOutcome = 0, kPlacedNew, kBackedUp };

struct ForwardState {
  const TargetSeen* seen;  // may be null
  uint32_t seen_count;
  uint8_t* outcomes;       // one LineOutcome a line; may be null
  uint32_t line_count;
  uint32_t line;
};

TargetSeen SeenOf(const ForwardState* state, uint32_t line) {
  return state->seen && line < state->seen_count ? state->seen[line] : TargetSeen::Unknown;
}

void Record(ForwardState* state, uint32_t line, LineOutcome outcome) {
  if (state->outcomes && line < state->line_count) state->outcomes[line] = outcome;
}

LineOutcome OutcomeOf(const ForwardState* state, uint32_t line) {
  if (!state->outcomes || line >= state->line_count) return kUnknownOutcome;
  return static_cast<LineOutcome>(state->outcomes[line]);
}

bool PutInPlaceKnown(const CommitHooks* hooks, void* context, const char* temporary, const char* target) {
  ForwardState* state = static_cast<ForwardState*>(context);
  const uint32_t line = state->line++;
  switch (SeenOf(state, line)) {
    case TargetSeen::Absent:
      // Fails when an earlier line of the same name took the temporary, or a file came since.
      if (Move(hooks, temporary, target)) {
        Record(state, line, kPlacedNew);
        return true;
      }
      break;
    case TargetSeen::Present: {
      // Only the line's own temporary may push the old file aside: after an earlier line of
      // the same name, the file there is already the new one.
      char backup[kPathSize];
      MakeSidePath(backup, target, kBackupSuffix);
      if (Exists(hooks, temporary) && Move(hooks, target, backup)) {
        Record(state, line, kBackedUp);
        return Move(hooks, temporary, target) && CarryReadOnly(hooks, backup, target);
      }
      break;
    }
    case TargetSeen::Unknown:
      break;
  }
  Record(state, line, kUnknownOutcome);
  return PutInPlace(hooks, nullptr, temporary, target);
}

// One target back: the new file becomes the temporary again and the old file returns.
bool PutBack(const CommitHooks* hooks, void*, const char* temporary, const char* target) {
  char backup[kPathSize];
  MakeSidePath(backup, target, kBackupSuffix);
  if (Exists(hooks, backup)) {
    if (Exists(hooks, target) && !Move(hooks, target, temporary)) return false;
    return Move(hooks, backup, target);
  }
  // A target that was not there before: its new file goes back to being the temporary.
  if (!Exists(hooks, temporary) && Exists(hooks, target)) return Move(hooks, target, temporary);
  return true;
}

bool DeleteBackup(const CommitHooks* hooks, void*, const char*, const char* target) {
  char backup[kPathSize];
  MakeSidePath(backup, target, kBackupSuffix);
  if (Exists(hooks, backup)) hooks->delete_file(hooks->context, backup);
  return true;
}

bool DeleteBackupKnown(const CommitHooks* hooks, void* context, const char* temporary, const char* target) {
  ForwardState* state = static_cast<ForwardState*>(context);
  const uint32_t line = state->line++;
  const LineOutcome outcome = OutcomeOf(state, line);
  if (outcome == kPlacedNew) return true;
  if (outcome != kBackedUp) return DeleteBackup(hooks, nullptr, temporary, target);
  char backup[kPathSize];
  MakeSidePath(backup, target, kBackupSuffix);
  hooks->delete_file(hooks->context, backup);
  return true;
}

bool FlushStagedTemporary(const CommitHooks* hooks, void*, const char* temporary, const char*) {
  return hooks->flush_file(hooks->context, temporary) == 0;
}

// Temporaries flushed together, a batch at a time: the system can then write several out at once.
struct FlushBatch {
  const CommitHooks* hooks;
  char* temporaries;          // kFlushBatchSize paths of kPathSize bytes
  const char** names;         // pointers into `temporaries`
  char* targets;              // their targets, for naming a failure
  size_t count;
  char failed[kPathSize];
};

bool FlushBatchNow(FlushBatch* batch) {
  size_t failed = 0;
  size_t count = batch->count;
  batch->count = 0;
  if (count == 0 || batch->hooks->flush_files(batch->hooks->context, batch->names, count, &failed) == 0) return true;
  if (failed >= count) failed = 0;
  CopyText(batch->failed, sizeof batch->failed, batch->targets + failed * kPathSize);
  return false;
}

bool CollectTemporary(const CommitHooks*, void* state, const char* temporary, const char* target) {
  FlushBatch* batch = static_cast<FlushBatch*>(state);
  CopyText(batch->temporaries + batch->count * kPathSize, kPathSize, temporary);
  CopyText(batch->targets + batch->count * kPathSize, kPathSize, target);
  ++batch->count;
  return batch->count < kFlushBatchSize || FlushBatchNow(batch);
}

// Every temporary the journal names to the disk: 1, 0 with `path` naming the target of one that
// failed, -1 when the journal cannot be read back (or, flushing together, no memory for it).
int FlushTemporaries(const Stage* stage, char* path) {
  const CommitHooks* hooks = stage->hooks;
  if (!hooks->flush_files) {
    return WalkJournal(hooks, stage->journal_temporary, stage->folder, FlushStagedTemporary, 0, path);
  }
  FlushBatch batch;
  batch.hooks = hooks;
  batch.count = 0;
  batch.failed[0] = '\0';
  batch.temporaries = static_cast<char*>(stage->files->alloc(stage->files->context, 2 * kFlushBatchSize * kPathSize));
  batch.names = static_cast<const char**>(
      stage->files->alloc(stage->files->context, kFlushBatchSize * sizeof(const char*)));
  int result = -1;
  if (batch.temporaries && batch.names) {
    batch.targets = batch.temporaries + kFlushBatchSize * kPathSize;
    for (size_t i = 0; i < kFlushBatchSize; ++i) batch.names[i] = batch.temporaries + i * kPathSize;
    result = WalkJournal(hooks, stage->journal_temporary, stage->folder, CollectTemporary, 0, path, nullptr,
                         &batch);
    if (result == 1 && !FlushBatchNow(&batch)) result = 0;
    if (result == 0) CopyText(path, kPathSize, batch.failed);
  }
  if (batch.temporaries) stage->files->release(stage->files->context, batch.temporaries);
  if (batch.names) stage->files->release(stage->files->context, batch.names);
  return result;
}

bool DeleteStagedTemporary(const CommitHooks* hooks, void*, const char* temporary, const char*) {
  if (Exists(hooks, temporary)) hooks->delete_file(hooks->context, temporary);
  return true;
}

// Rolls the journal forward: every target in place, then the backups and the journal deleted.
// 1 done, 0 a target could not be moved (`failed`), -1 no usable journal. `known` (may be
// null) is what this run knows of the targets.
int RollForward(const CommitHooks* hooks, const char* journal, const char* folder, char* failed,
                size_t* reached = nullptr, ForwardState* known = nullptr) {
  ForwardState nothing_known{};
  ForwardState* state = known ? known : &nothing_known;
  state->line = 0;
  int result = WalkJournal(hooks, journal, folder, PutInPlaceKnown, 0, failed, reached, state);
  if (result != 1) return result;
  state->line = 0;
  WalkJournal(hooks, journal, folder, DeleteBackupKnown, 0, nullptr, nullptr, state);
  hooks->delete_file(hooks->context, journal);
  return 1;
}

bool JournalPaths(const char* folder, char* journal, char* journal_temporary) {
  return JoinDestinationPath(journal, folder, kJournalName) &&
         MakeSidePath(journal_temporary, journal, kTemporarySuffix);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int SurveyArchive(const ArchiveSource* source, const char* folder, SurveyVisit visit, void* context,
                  ArchiveSurvey* survey, ExtractReport* report) {
  memset(survey, 0, sizeof *survey);
  memset(report, 0, sizeof *report);
  char journal[kPathSize];
  char journal_temporary[kPathSize];
  if (!JournalPaths(folder, journal, journal_temporary)) {
    report->status = ExtractStatus::PathTooLong;
    CopyText(report->entry, sizeof report->entry, kJournalName);
    return -1;
  }
  EntryHeader header;
  for (;;) {
    ExtractStatus status = ExtractStatus::Done;
    switch (ReadEntryHeader(source, &header)) {
      case HeaderResult::End: return 0;
      case HeaderResult::ShortRead: status = ExtractStatus::ShortHeader; break;
      case HeaderResult::BadName: status = ExtractStatus::BadName; break;
      case HeaderResult::BadSize: status = ExtractStatus::BadSize; break;
      case HeaderResult::Entry: break;
    }
    bool is_folder = header.file_size == kFolderFileSize;
    char path[kPathSize];
    if (status == ExtractStatus::Done &&
        (!JoinDestinationPath(path, folder, header.name) || (!is_folder && !SidePathsFit(path)))) {
      status = ExtractStatus::PathTooLong;
    }
    if (status != ExtractStatus::Done) {
      report->status = status;
      CopyText(report->entry, sizeof report->entry, header.name);
      return -1;
    }
    if (is_folder) {
      ++survey->folders;
    } else {
      ++survey->files;
      survey->file_bytes += static_cast<uint64_t>(header.file_size);
      source->skip(source->context, kTimeStampSize + static_cast<uint64_t>(header.stored_size));
    }
    if (visit && visit(context, path, is_folder) != 0) {
      CopyText(report->entry, sizeof report->entry, header.name);
      return 1;
    }
  }
}

uint64_t RequiredFreeSpace(const ArchiveSurvey* survey) {
  return survey->file_bytes + survey->files * kClusterAllowance + kFreeSpaceMargin;
}

int StageArchive(Stage* stage, const ArchiveSource* source, const char* folder, const ExtractHooks* files,
                 const CommitHooks* hooks, ExtractReport* report) {
  memset(stage, 0, sizeof *stage);
  memset(report, 0, sizeof *report);
  stage->files = files;
  stage->hooks = hooks;
  CopyText(stage->folder, sizeof stage->folder, folder);
  if (!JournalPaths(folder, stage->journal, stage->journal_temporary)) {
    report->status = ExtractStatus::PathTooLong;
    CopyText(report->entry, sizeof report->entry, kJournalName);
    return -1;
  }
  stage->walk = ExtractHooks{stage,       StageAlloc, StageRelease, StageOpen,   StageWrite,
                             StageClose,  StageRemove, StageTime,   StageKeep,   StageFolder,
                             files->begin_file ? StageBegin : nullptr,
                             files->progress ? StageProgress : nullptr,
                             files->pump ? StagePump : nullptr};
  stage->journal_file = files->open_output(files->context, stage->journal_temporary);
  if (!stage->journal_file || !WriteJournalText(stage, kJournalHeading) || !WriteJournalText(stage, kLineEnd)) {
    report->status = ExtractStatus::OutputFailed;
    CopyText(stage->failed, sizeof stage->failed, stage->journal);
    return -1;
  }
  int result = ExtractArchive(source, folder, ExtractMode::Full, &stage->walk, report);
  if (stage->out_of_memory) {
    report->status = ExtractStatus::NoMemory;
    result = -1;
  }
  if (result != 0 && report->status == ExtractStatus::OutputFailed && !stage->failed[0] &&
      !JoinDestinationPath(stage->failed, folder, report->entry)) {
    CopyText(stage->failed, sizeof stage->failed, report->entry);
  }
  return result;
}

void DiscardStage(Stage* stage, const ArchiveSource* source) {
  const CommitHooks* hooks = stage->hooks;
  if (stage->journal_file) {
    stage->files->close_output(stage->files->context, stage->journal_file);
    stage->journal_file = nullptr;
  }
  if (source) {
    ArchiveSurvey survey;
    ExtractReport report;
    SurveyArchive(source, stage->folder, DeleteTemporary, const_cast<CommitHooks*>(hooks), &survey, &report);
  }
  if (Exists(hooks, stage->journal_temporary)) hooks->delete_file(hooks->context, stage->journal_temporary);
  for (uint32_t i = stage->created_count; i > 0; --i) {
    hooks->remove_folder(hooks->context, stage->created + (i - 1) * kPathSize);
  }
  ReleaseStage(stage);
}

CommitResult CommitStage(Stage* stage, const ArchiveSource* source, char* path, const TargetSeen* seen,
                         uint32_t seen_count) {
  const CommitHooks* hooks = stage->hooks;
  path[0] = '\0';
  bool written = WriteJournalText(stage, kJournalEnd) && WriteJournalText(stage, kLineEnd);
  void* journal_file = stage->journal_file;
  stage->journal_file = nullptr;
  if (stage->files->close_output(stage->files->context, journal_file) != 0) written = false;
  // Every temporary goes to the disk first, all at the end of staging so that the system has
  // been writing them out meanwhile; the journal appears under its own name only when it is
  // complete and on the disk too.
  int flushed = written ? FlushTemporaries(stage, path) : -1;
  if (flushed != 1 || hooks->flush_file(hooks->context, stage->journal_temporary) != 0 ||
      !Move(hooks, stage->journal_temporary, stage->journal)) {
    if (flushed != 0) CopyText(path, kPathSize, stage->journal);
    DiscardStage(stage, source);
    return CommitResult::WriteFailed;
  }
  size_t reached = 0;
  ForwardState known{seen, seen_count, nullptr, stage->lines, 0};
  if (stage->lines > 0) known.outcomes = static_cast<uint8_t*>(stage->files->alloc(stage->files->context, stage->lines));
  int forward = RollForward(hooks, stage->journal, stage->folder, path, &reached, &known);
  if (known.outcomes) stage->files->release(stage->files->context, known.outcomes);
  if (forward == 1) {
    ReleaseStage(stage);
    return CommitResult::Done;
  }
  // Everything up to the line that failed goes back, and the stage is discarded.
  if (forward != 0 || WalkJournal(hooks, stage->journal, stage->folder, PutBack, reached, nullptr) != 1) {
    ReleaseStage(stage);
    return CommitResult::Pending;
  }
  hooks->delete_file(hooks->context, stage->journal);
  DiscardStage(stage, source);
  return CommitResult::Blocked;
}

RecoveryResult RecoverCommit(const char* folder, const CommitHooks* hooks, char* path) {
  path[0] = '\0';
  char journal[kPathSize];
  char journal_temporary[kPathSize];
  if (!JournalPaths(folder, journal, journal_temporary)) return RecoveryResult::NoJournal;
  // A journal still being written when its run ended was never acted on: the temporaries it
  // names so far go with it.
  if (Exists(hooks, journal_temporary)) {
    WalkJournal(hooks, journal_temporary, folder, DeleteStagedTemporary, 0, nullptr);
    hooks->delete_file(hooks->context, journal_temporary);
  }
  if (!Exists(hooks, journal)) return RecoveryResult::NoJournal;
  if (WalkJournal(hooks, journal, folder, nullptr, 0, nullptr) != 1) {
    hooks->delete_file(hooks->context, journal);
    return RecoveryResult::NoJournal;
  }
  return RollForward(hooks, journal, folder, path) == 1 ? RecoveryResult::Finished : RecoveryResult::Blocked;
}
