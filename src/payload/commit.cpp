// The journalled commit, its rollback and the recovery of an earlier run's commit: each a plain
// loop over the journal's lines.
#include "payload/commit.h"

#include <cstring>

namespace {

// Temporaries handed to flush_files at once.
constexpr size_t kFlushBatchSize = 128;

bool Exists(const CommitHooks* hooks, const char* path) { return hooks->file_exists(hooks->context, path) == 1; }
bool Move(const CommitHooks* hooks, const char* from, const char* to) {
  return hooks->move_file(hooks->context, from, to) == 0;
}

// The new file of a target that was read-only is read-only too.
bool CarryReadOnly(const CommitHooks* hooks, const char* backup, const char* target) {
  if (!hooks->is_read_only(hooks->context, backup) || hooks->is_read_only(hooks->context, target)) return true;
  return hooks->set_read_only(hooks->context, target) == 0;
}

// The same for a target this run has just put its own temporary into: never read-only itself.
bool CarryReadOnlyToNew(const CommitHooks* hooks, const char* backup, const char* target) {
  return !hooks->is_read_only(hooks->context, backup) || hooks->set_read_only(hooks->context, target) == 0;
}

// One target forward: the old file aside, the temporary into place, the old read-only attribute
// on the new file. Each state a kill can leave is picked up again from where it stopped.
bool PutInPlace(const CommitHooks* hooks, const char* temporary, const char* backup, const char* target) {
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
  Stage* holding;          // the run whose earlier versions are held until every move is done; may be null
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

bool PutInPlaceKnown(const CommitHooks* hooks, ForwardState* state, const JournalEntry& entry) {
  const uint32_t line = state->line++;
  switch (SeenOf(state, line)) {
    case TargetSeen::Absent:
      // Fails when an earlier line of the same name took the temporary, or a file came since.
      if (Move(hooks, entry.temporary, entry.target)) {
        Record(state, line, kPlacedNew);
        return true;
      }
      break;
    case TargetSeen::Present:
      // Every line has a temporary of its own, so the file there (also the new file of an
      // earlier line of the same name) goes aside to the line's own backup.
      if (hooks->replace_keeping &&
          hooks->replace_keeping(hooks->context, entry.temporary, entry.target, entry.backup) == 0) {
        Record(state, line, kBackedUp);
        return CarryReadOnlyToNew(hooks, entry.backup, entry.target);
      }
      if (Move(hooks, entry.target, entry.backup)) {
        Record(state, line, kBackedUp);
        return Move(hooks, entry.temporary, entry.target) && CarryReadOnlyToNew(hooks, entry.backup, entry.target);
      }
      break;
    case TargetSeen::Held:
      // The old file is open in this run until every move is done: it goes aside, then the new
      // one takes its free name.
      if (Move(hooks, entry.target, entry.backup)) {
        Record(state, line, kBackedUp);
        return Move(hooks, entry.temporary, entry.target) && CarryReadOnlyToNew(hooks, entry.backup, entry.target);
      }
      break;
    case TargetSeen::Unknown:
      break;
  }
  Record(state, line, kUnknownOutcome);
  return PutInPlace(hooks, entry.temporary, entry.backup, entry.target);
}

// One target back: the new file becomes the temporary again and the old file returns.
bool PutBack(const CommitHooks* hooks, const JournalEntry& entry) {
  const char* backup = entry.backup;
  if (Exists(hooks, backup)) {
    // The old file went aside but the new one never came: it only returns.
    if (Exists(hooks, entry.temporary)) return !Exists(hooks, entry.target) ? Move(hooks, backup, entry.target)
                                                                            : true;
    if (Exists(hooks, entry.target) && !Move(hooks, entry.target, entry.temporary)) return false;
    return Move(hooks, backup, entry.target);
  }
  // A target that was not there before: its new file goes back to being the temporary.
  if (!Exists(hooks, entry.temporary) && Exists(hooks, entry.target)) {
    return Move(hooks, entry.target, entry.temporary);
  }
  return true;
}

void DeleteBackupKnown(const CommitHooks* hooks, ForwardState* state, const JournalEntry& entry) {
  const uint32_t line = state->line++;
  const LineOutcome outcome = OutcomeOf(state, line);
  if (outcome == kPlacedNew) return;
  if (outcome == kBackedUp || Exists(hooks, entry.backup)) hooks->delete_file(hooks->context, entry.backup);
}

// The staging folder of `folder` with whatever is left in it, and one a run left retired.
void RemoveStaging(const CommitHooks* hooks, const char* folder) {
  char staging[kPathSize];
  if (!hooks->remove_tree) return;
  if (MakeStagingFolder(staging, folder)) hooks->remove_tree(hooks->context, staging);
  if (hooks->retire_tree && MakeRetiredFolder(staging, folder)) hooks->remove_tree(hooks->context, staging);
}

// The same once the update is whole: the old files in it are for no one, so the player need not
// wait for their deletion.
void RetireStaging(const CommitHooks* hooks, const char* folder) {
  char staging[kPathSize];
  char retired[kPathSize];
  if (!hooks->retire_tree) return RemoveStaging(hooks, folder);
  if (MakeStagingFolder(staging, folder) && MakeRetiredFolder(retired, folder)) {
    hooks->retire_tree(hooks->context, staging, retired);
  }
}

// The next line naming a staged file: Line, or how the journal ended.
JournalRead ReadFileEntry(JournalCursor* cursor, JournalEntry* entry) {
  for (;;) {
    const JournalRead read = ReadJournalEntry(cursor, entry);
    if (read != JournalRead::Line || entry->kind == JournalEntryKind::File) return read;
  }
}

// ---------------------------------------------------------------------------------------------
// Flushing

enum class FlushResult {
  Flushed,     // every temporary the journal names is on the disk
  Failed,      // one is not: `path` names its target
  Unreadable,  // the journal cannot be read back (or, flushing together, no memory for it)
};

// Temporaries flushed together, a batch at a time: the system can then write several out at once.
struct FlushBatch {
  const CommitHooks* hooks;
  char* temporaries;          // kFlushBatchSize paths of kPathSize bytes
  const char** names;         // pointers into `temporaries`
  char* targets;              // their targets, for naming a failure
  size_t count;
};

// Flushes what the batch holds: false with `path` naming the target of one that failed.
bool FlushBatchNow(FlushBatch* batch, char* path) {
  size_t failed = 0;
  size_t count = batch->count;
  batch->count = 0;
  if (count == 0 || batch->hooks->flush_files(batch->hooks->context, batch->names, count, &failed) == 0) return true;
  if (failed >= count) failed = 0;
  CopyText(path, kPathSize, batch->targets + failed * kPathSize);
  return false;
}

// One by one, in the journal's order.
FlushResult FlushEach(const Stage* stage, char* path) {
  const CommitHooks* hooks = stage->hooks;
  JournalCursor cursor;
  JournalEntry entry;
  OpenJournalCursor(&cursor, hooks, stage->journal_temporary, stage->folder);
  FlushResult result = FlushResult::Unreadable;
  for (;;) {
    JournalRead read = ReadFileEntry(&cursor, &entry);
    if (read != JournalRead::Line) {
      if (read == JournalRead::End) result = FlushResult::Flushed;
      break;
    }
    if (hooks->flush_file(hooks->context, entry.temporary) != 0) {
      CopyText(path, kPathSize, entry.target);
      result = FlushResult::Failed;
      break;
    }
  }
  CloseJournalCursor(&cursor);
  return result;
}

FlushResult FlushInBatches(const Stage* stage, FlushBatch* batch, char* path) {
  JournalCursor cursor;
  JournalEntry entry;
  OpenJournalCursor(&cursor, batch->hooks, stage->journal_temporary, stage->folder);
  FlushResult result = FlushResult::Unreadable;
  for (;;) {
    JournalRead read = ReadFileEntry(&cursor, &entry);
    if (read != JournalRead::Line) {
      if (read == JournalRead::End) result = FlushBatchNow(batch, path) ? FlushResult::Flushed : FlushResult::Failed;
      break;
    }
    CopyText(batch->temporaries + batch->count * kPathSize, kPathSize, entry.temporary);
    CopyText(batch->targets + batch->count * kPathSize, kPathSize, entry.target);
    ++batch->count;
    if (batch->count == kFlushBatchSize && !FlushBatchNow(batch, path)) {
      result = FlushResult::Failed;
      break;
    }
  }
  CloseJournalCursor(&cursor);
  return result;
}

// Every temporary the journal being published names, to the disk.
FlushResult FlushTemporaries(const Stage* stage, char* path) {
  const CommitHooks* hooks = stage->hooks;
  if (!hooks->flush_files) return FlushEach(stage, path);
  FlushBatch batch;
  batch.hooks = hooks;
  batch.count = 0;
  batch.temporaries = static_cast<char*>(stage->files->alloc(stage->files->context, 2 * kFlushBatchSize * kPathSize));
  batch.names = static_cast<const char**>(
      stage->files->alloc(stage->files->context, kFlushBatchSize * sizeof(const char*)));
  FlushResult result = FlushResult::Unreadable;
  if (batch.temporaries && batch.names) {
    batch.targets = batch.temporaries + kFlushBatchSize * kPathSize;
    for (size_t i = 0; i < kFlushBatchSize; ++i) batch.names[i] = batch.temporaries + i * kPathSize;
    result = FlushInBatches(stage, &batch, path);
  }
  if (batch.temporaries) stage->files->release(stage->files->context, batch.temporaries);
  if (batch.names) stage->files->release(stage->files->context, batch.names);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Forward and back

enum class ForwardResult {
  Done,        // every target in place; backups and journal deleted
  Blocked,     // a target could not be moved: `failed` names it, `*reached` its line from 1
  Unreadable,  // no usable journal
};

// Rolls the journal forward: every target in place, then the backups and the journal deleted.
// `state` is what this run knows of the targets.
ForwardResult RollForward(const CommitHooks* hooks, const char* journal, const char* folder, char* failed,
                          size_t* reached, ForwardState* state) {
  JournalCursor cursor;
  JournalEntry entry;
  OpenJournalCursor(&cursor, hooks, journal, folder);
  const JournalVersion version = cursor.version;
  ForwardResult result = ForwardResult::Unreadable;
  state->line = 0;
  for (size_t line = 1;; ++line) {
    JournalRead read = ReadFileEntry(&cursor, &entry);
    if (read != JournalRead::Line) {
      if (read == JournalRead::End) result = ForwardResult::Done;
      break;
    }
    if (!PutInPlaceKnown(hooks, state, entry)) {
      CopyText(failed, kPathSize, entry.target);
      *reached = line;
      result = ForwardResult::Blocked;
      break;
    }
  }
  CloseJournalCursor(&cursor);
  if (result != ForwardResult::Done) return result;
  // The old files held are backups now, or left as they were: they may go.
  if (state->holding) LetGoOfBases(state->holding);

  // Only once every target is in place: until then a rollback needs the backups.
  if (version == JournalVersion::One) {
    OpenJournalCursor(&cursor, hooks, journal, folder);
    state->line = 0;
    while (ReadFileEntry(&cursor, &entry) == JournalRead::Line) DeleteBackupKnown(hooks, state, entry);
    CloseJournalCursor(&cursor);
    hooks->delete_file(hooks->context, journal);
    return ForwardResult::Done;
  }
  // The update is whole once the journal is gone; the backups all sit in the staging folder,
  // which goes at once (and, should this run end first, with the next run's first step).
  hooks->delete_file(hooks->context, journal);
  RetireStaging(hooks, folder);
  return ForwardResult::Done;
}

// Lines put back together, latest first, per reading of the journal.
constexpr size_t kRollBackBatch = 64;

// Puts the targets of the journal's first `lines` file lines back, latest first (a name that
// came twice returns through each of its backups in turn): false when one cannot go back.
// `batch` holds up to `batch_size` entries (at least one).
bool RollBack(const CommitHooks* hooks, const char* journal, const char* folder, size_t lines,
              JournalEntry* batch, size_t batch_size) {
  size_t end = lines;
  while (end > 0) {
    const size_t begin = end > batch_size ? end - batch_size : 0;
    JournalCursor cursor;
    OpenJournalCursor(&cursor, hooks, journal, folder);
    bool read_all = true;
    for (size_t line = 0; line < end; ++line) {
      JournalEntry* slot = &batch[line >= begin ? line - begin : 0];
      if (ReadFileEntry(&cursor, slot) != JournalRead::Line) {
        read_all = false;
        break;
      }
    }
    CloseJournalCursor(&cursor);
    if (!read_all) return false;
    for (size_t line = end; line > begin; --line) {
      if (!PutBack(hooks, batch[line - 1 - begin])) return false;
    }
    end = begin;
  }
  return true;
}

// A journal complete and well-formed from its heading to its end line.
bool IsCompleteJournal(const CommitHooks* hooks, const char* journal, const char* folder) {
  JournalCursor cursor;
  JournalEntry entry;
  OpenJournalCursor(&cursor, hooks, journal, folder);
  JournalRead read;
  do {
    read = ReadJournalEntry(&cursor, &entry);
  } while (read == JournalRead::Line);
  CloseJournalCursor(&cursor);
  return read == JournalRead::End;
}

// The deepest folder an unfinished journal names: the number of separators in its name.
size_t FolderDepth(const char* path) {
  size_t depth = 0;
  for (const char* p = path; (p = FindCharMb(p, '\\')) != nullptr; ++p) ++depth;
  return depth;
}

// What an unfinished journal names so far, and the journal itself: version 1's temporaries
// beside their targets; version 2's folders made for new files, deepest first (its temporaries
// are all in the staging folder, which goes as a whole).
void DeleteUnfinishedJournal(const CommitHooks* hooks, const char* journal_temporary, const char* folder) {
  JournalCursor cursor;
  JournalEntry entry;
  size_t deepest = 0;
  OpenJournalCursor(&cursor, hooks, journal_temporary, folder);
  while (ReadJournalEntry(&cursor, &entry) == JournalRead::Line) {
    if (entry.kind == JournalEntryKind::Folder) {
      const size_t depth = FolderDepth(entry.target);
      if (depth > deepest) deepest = depth;
    } else if (cursor.version == JournalVersion::One && Exists(hooks, entry.temporary)) {
      hooks->delete_file(hooks->context, entry.temporary);
    }
  }
  CloseJournalCursor(&cursor);
  for (size_t depth = deepest; depth > 0; --depth) {
    OpenJournalCursor(&cursor, hooks, journal_temporary, folder);
    while (ReadJournalEntry(&cursor, &entry) == JournalRead::Line) {
      if (entry.kind == JournalEntryKind::Folder && FolderDepth(entry.target) == depth) {
        hooks->remove_folder(hooks->context, entry.target);
      }
    }
    CloseJournalCursor(&cursor);
  }
  hooks->delete_file(hooks->context, journal_temporary);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CommitResult CommitStage(Stage* stage, char* path, const TargetSeen* seen, uint32_t seen_count) {
  const CommitHooks* hooks = stage->hooks;
  path[0] = '\0';
  const bool written = FinishJournal(&stage->journal_writer);
  // Every temporary goes to the disk first, all at the end of staging so that the system has
  // been writing them out meanwhile; the journal appears under its own name only when it is
  // complete and on the disk too.
  FlushResult flushed = written ? FlushTemporaries(stage, path) : FlushResult::Unreadable;
  if (flushed != FlushResult::Flushed || hooks->flush_file(hooks->context, stage->journal_temporary) != 0 ||
      !Move(hooks, stage->journal_temporary, stage->journal)) {
    if (flushed != FlushResult::Failed) CopyText(path, kPathSize, stage->journal);
    DiscardStage(stage);
    return CommitResult::WriteFailed;
  }
  size_t reached = 0;
  const uint32_t lines = stage->journal_writer.lines;
  ForwardState known{seen, seen_count, nullptr, lines, 0, stage};
  if (lines > 0) known.outcomes = static_cast<uint8_t*>(stage->files->alloc(stage->files->context, lines));
  ForwardResult forward = RollForward(hooks, stage->journal, stage->folder, path, &reached, &known);
  if (known.outcomes) stage->files->release(stage->files->context, known.outcomes);
  if (forward == ForwardResult::Done) {
    ReleaseStage(stage);
    return CommitResult::Done;
  }
  // Everything up to the line that failed goes back, and the stage is discarded.
  bool back = false;
  if (forward == ForwardResult::Blocked) {
    JournalEntry one;
    JournalEntry* batch = static_cast<JournalEntry*>(
        stage->files->alloc(stage->files->context, kRollBackBatch * sizeof(JournalEntry)));
    back = RollBack(hooks, stage->journal, stage->folder, reached, batch ? batch : &one, batch ? kRollBackBatch : 1);
    if (batch) stage->files->release(stage->files->context, batch);
  }
  if (!back) {
    ReleaseStage(stage);
    return CommitResult::Pending;
  }
  hooks->delete_file(hooks->context, stage->journal);
  DiscardStage(stage);
  return CommitResult::Blocked;
}

RecoveryResult RecoverCommit(const char* folder, const CommitHooks* hooks, char* path) {
  path[0] = '\0';
  char journal[kPathSize];
  char journal_temporary[kPathSize];
  if (!MakeJournalPaths(folder, journal, journal_temporary)) return RecoveryResult::NoJournal;
  // A journal still being written when its run ended was never acted on: the temporaries it
  // names so far go with it.
  if (Exists(hooks, journal_temporary)) DeleteUnfinishedJournal(hooks, journal_temporary, folder);
  RecoveryResult result = RecoveryResult::NoJournal;
  if (Exists(hooks, journal)) {
    if (IsCompleteJournal(hooks, journal, folder)) {
      ForwardState nothing_known{};
      size_t reached = 0;
      // A commit that cannot go on yet keeps its staging folder: it holds the new files.
      if (RollForward(hooks, journal, folder, path, &reached, &nothing_known) != ForwardResult::Done) {
        return RecoveryResult::Blocked;
      }
      result = RecoveryResult::Finished;
    } else {
      hooks->delete_file(hooks->context, journal);
    }
  }
  // No complete journal needs what a run that ended early left in the staging folder.
  RemoveStaging(hooks, folder);
  return result;
}
