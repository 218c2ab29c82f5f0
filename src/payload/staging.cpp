// Survey and staging of the payload installation: every header first, then every file into its
// temporary, named in the journal being written.
#include "payload/staging.h"

#include <cstring>

#include "payload/delta_staging.h"

namespace {

constexpr uint32_t kFirstFolderSlots = 16;

const char* Relative(const Stage* stage, const char* path) { return path + strlen(stage->folder) + 1; }

bool Fail(Stage* stage, const char* path) {
  CopyText(stage->failed, sizeof stage->failed, path);
  return false;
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

// A folder entry: made and, when this run made it, named in the journal, so that a later run
// can remove it if this one never finishes.
bool StageFolder(Stage* stage, const char* path) {
  if (stage->hooks->create_folder(stage->hooks->context, path) != 1) return true;
  if (!AppendJournalFolder(&stage->journal_writer, Relative(stage, path))) return Fail(stage, stage->journal);
  if (RememberFolder(stage, path)) return true;
  // A folder that could not be remembered would outlive a failure: it goes again.
  stage->hooks->remove_folder(stage->hooks->context, path);
  stage->out_of_memory = true;
  return true;
}

// The staging folder itself and, for the first file of each, its subfolders.
bool MakeStagingFolders(Stage* stage, uint32_t number) {
  if (number % kStagingFolderSlots != 0) return true;
  if (number == 0) stage->hooks->create_folder(stage->hooks->context, stage->staging);
  char sub[kPathSize];
  if (!MakeStagingSubfolder(sub, stage->folder, number)) return false;
  stage->hooks->create_folder(stage->hooks->context, sub);
  return true;
}

void ReleaseBlocks(Stage* stage) {
  if (stage->blocks) stage->files->release(stage->files->context, stage->blocks);
  if (stage->compared) stage->files->release(stage->files->context, stage->compared);
  stage->blocks = nullptr;
  stage->compared = nullptr;
}

int StageEntryFailed(ExtractReport* report, ExtractStatus status, const char* name) {
  report->status = status;
  CopyText(report->entry, sizeof report->entry, name);
  return -1;
}

// A plain entry being staged. When its target was seen with the new file's size it is compared
// with the target while it is inflated: nothing is made while every block equals the target's,
// and at the first difference the temporary is made from the bytes found equal so far, read
// again from the target, which is held all the while (shared for reading, never for writing) so
// that they cannot change in between. Otherwise the temporary is made before the first block.
struct PlainEntry {
  Stage* stage;
  const char* path;
  void* target;    // held for the comparison, or null
  uint64_t same;   // bytes found equal so far
  bool writing;    // the temporary is made: the rest goes into it
  bool named;      // a failure that already named its file (the journal's)
  StagedEntry entry;
  ExtractHooks hooks;  // what inflating calls, through this entry
};

PlainEntry* Of(void* context) { return static_cast<PlainEntry*>(context); }

const ExtractHooks* Files(void* context) { return Of(context)->stage->files; }

bool ReadTarget(PlainEntry* plain, uint64_t offset, size_t size) {
  const CommitHooks* hooks = plain->stage->hooks;
  return hooks->read_base(hooks->context, plain->target, offset, plain->stage->compared, size) == 0;
}

// The temporary, begun and given the bytes found equal before now.
bool StartWriting(PlainEntry* plain) {
  Stage* stage = plain->stage;
  if (!BeginStagedEntry(stage, plain->path, &plain->entry)) {
    plain->named = true;
    return false;
  }
  plain->writing = true;
  const ExtractHooks* files = stage->files;
  for (uint64_t done = 0; done < plain->same;) {
    const uint64_t left = plain->same - done;
    const size_t take = left < kBlockSize ? static_cast<size_t>(left) : kBlockSize;
    if (!ReadTarget(plain, done, take) ||
        files->write_output(files->context, plain->entry.file, stage->compared, take) != take) {
      return false;
    }
    done += take;
  }
  return true;
}

size_t CompareOrWrite(void* context, void*, const void* data, size_t size) {
  PlainEntry* plain = Of(context);
  if (!plain->writing) {
    if (size <= kBlockSize && ReadTarget(plain, plain->same, size) &&
        memcmp(plain->stage->compared, data, size) == 0) {
      plain->same += size;
      return size;
    }
    if (!StartWriting(plain)) return 0;
  }
  const ExtractHooks* files = Files(context);
  return files->write_output(files->context, plain->entry.file, data, size);
}

void* PlainAlloc(void* context, size_t size) { return Files(context)->alloc(Files(context)->context, size); }
void PlainRelease(void* context, void* block) { Files(context)->release(Files(context)->context, block); }
void PlainProgress(void* context, uint32_t file_units, uint32_t overall_units) {
  Files(context)->progress(Files(context)->context, file_units, overall_units);
}
void PlainPump(void* context) { Files(context)->pump(Files(context)->context); }

// The target, held for the comparison, when it still has the new file's size: null otherwise
// (or without memory to compare in), and the entry is staged whole.
void* OpenSameSize(Stage* stage, const char* path, uint64_t size) {
  const CommitHooks* hooks = stage->hooks;
  if (!hooks->open_base) return nullptr;
  const ExtractHooks* files = stage->files;
  if (!stage->compared) stage->compared = static_cast<unsigned char*>(files->alloc(files->context, kBlockSize));
  if (!stage->compared) return nullptr;
  uint64_t found = 0;
  void* target = hooks->open_base(hooks->context, path, &found);
  if (target && found != size) {
    hooks->close_base(hooks->context, target);
    target = nullptr;
  }
  return target;
}

// One file entry, its time stamp next in the source: into its numbered temporary, or left as
// it is when its target, seen with the new file's size (`same_size`), already is the new file.
ExtractStatus StageFile(Stage* stage, const ArchiveSource* source, const EntryHeader& header, const char* path,
                        uint64_t consumed, bool same_size, StagedOutcome* outcome) {
  uint64_t filetime = 0;
  if (!ReadTimeStamp(source, &filetime)) return ExtractStatus::DamagedData;
  const ExtractHooks* files = stage->files;
  // One pair of blocks for every plain entry: taken and given back for each file, they cost the
  // system a fresh quarter megabyte per file.
  if (!stage->blocks) stage->blocks = static_cast<unsigned char*>(files->alloc(files->context, kInflateBlocksSize));
  PlainEntry plain{};
  plain.stage = stage;
  plain.path = path;
  plain.target = same_size ? OpenSameSize(stage, path, static_cast<uint64_t>(header.file_size)) : nullptr;
  if (!plain.target && !StartWriting(&plain)) return ExtractStatus::OutputFailed;
  plain.hooks.context = &plain;
  plain.hooks.alloc = PlainAlloc;
  plain.hooks.release = PlainRelease;
  plain.hooks.write_output = CompareOrWrite;
  plain.hooks.progress = files->progress ? PlainProgress : nullptr;
  plain.hooks.pump = files->pump ? PlainPump : nullptr;
  if (files->begin_file) files->begin_file(files->context, path, header.file_size);
  const ExtractStatus status = InflateIntoFile(source, header.file_size, header.stored_size, nullptr, &plain.hooks,
                                               consumed + kTimeStampSize, stage->blocks);
  if (plain.target) stage->hooks->close_base(stage->hooks->context, plain.target);
  if (status != ExtractStatus::Done) {
    if (plain.writing) AbortStagedEntry(stage, &plain.entry);
    if (status == ExtractStatus::OutputFailed && !plain.named) Fail(stage, path);
    return status;
  }
  if (!plain.writing) {
    *outcome = StagedOutcome::Unchanged;
    return ExtractStatus::Done;
  }
  return FinishStagedEntry(stage, &plain.entry, filetime) ? ExtractStatus::Done : ExtractStatus::OutputFailed;
}

// The first part of an entry name is the staging folder's name or its retired name (in any
// case): such an entry would go into the update's own files.
bool NamesStagingFolder(const char* name) {
  char first[kPathSize];
  CopyText(first, sizeof first, name);
  char* separator = FindCharMb(first, '\\');
  if (separator) *separator = '\0';
  LowerMb(first);
  return strcmp(first, kStagingFolderName) == 0 || strcmp(first, kRetiredFolderName) == 0;
}

}  // namespace

bool BeginStagedEntry(Stage* stage, const char* target, StagedEntry* entry) {
  entry->file = nullptr;
  entry->number = stage->staged;
  CopyText(entry->target, sizeof entry->target, target);
  char backup[kPathSize];
  if (strlen(target) <= strlen(stage->folder) ||
      !MakeStagedPaths(entry->temporary, backup, stage->folder, entry->number)) {
    return Fail(stage, target);
  }
  // Named before it is made: a run that ends at any point leaves no temporary a later run does
  // not know of.
  if (!AppendJournalLine(&stage->journal_writer, entry->number, Relative(stage, target))) {
    return Fail(stage, stage->journal);
  }
  ++stage->staged;
  if (!MakeStagingFolders(stage, entry->number)) return Fail(stage, target);
  entry->file = stage->files->open_output(stage->files->context, entry->temporary);
  return entry->file || Fail(stage, target);
}

bool FinishStagedEntry(Stage* stage, StagedEntry* entry, uint64_t filetime) {
  const ExtractHooks* files = stage->files;
  files->set_file_time(files->context, entry->file, entry->temporary, filetime);
  void* file = entry->file;
  entry->file = nullptr;
  if (files->close_output(files->context, file) == 0) return true;
  files->remove_output(files->context, entry->temporary);
  return Fail(stage, entry->target);
}

void AbortStagedEntry(Stage* stage, StagedEntry* entry) {
  const ExtractHooks* files = stage->files;
  if (entry->file) files->close_output(files->context, entry->file);
  entry->file = nullptr;
  files->remove_output(files->context, entry->temporary);
}

// ---------------------------------------------------------------------------------------------

SurveyResult SurveyArchive(const ArchiveSource* source, const char* folder, SurveyVisit visit, void* context,
                           ArchiveSurvey* survey, ExtractReport* report) {
  memset(survey, 0, sizeof *survey);
  memset(report, 0, sizeof *report);
  char journal[kPathSize];
  char journal_temporary[kPathSize];
  if (!MakeJournalPaths(folder, journal, journal_temporary)) {
    report->status = ExtractStatus::PathTooLong;
    CopyText(report->entry, sizeof report->entry, kJournalName);
    return SurveyResult::Malformed;
  }
  EntryHeader header;
  for (;;) {
    ExtractStatus status = ExtractStatus::Done;
    switch (ReadEntryHeaderWithDeltas(source, &header)) {
      case HeaderResult::End: return SurveyResult::Complete;
      case HeaderResult::ShortRead: status = ExtractStatus::ShortHeader; break;
      case HeaderResult::BadName: status = ExtractStatus::BadName; break;
      case HeaderResult::BadSize: status = ExtractStatus::BadSize; break;
      case HeaderResult::Entry: break;
    }
    bool is_folder = header.file_size == kFolderFileSize;
    char path[kPathSize];
    char temporary[kPathSize];
    char backup[kPathSize];
    if (status == ExtractStatus::Done && NamesStagingFolder(header.name)) status = ExtractStatus::BadName;
    if (status == ExtractStatus::Done &&
        (!JoinDestinationPath(path, folder, header.name) ||
         (!is_folder && !MakeStagedPaths(temporary, backup, folder, survey->files)))) {
      status = ExtractStatus::PathTooLong;
    }
    if (status != ExtractStatus::Done) {
      report->status = status;
      CopyText(report->entry, sizeof report->entry, header.name);
      return SurveyResult::Malformed;
    }
    if (is_folder) {
      ++survey->folders;
    } else if (IsDeltaEntry(header)) {
      // The new file's size is in the delta's own header.
      uint64_t filetime = 0;
      DeltaHeader delta;
      const uint64_t stored = static_cast<uint64_t>(header.stored_size);
      if (!ReadDeltaEntryStart(source, header, &filetime, &delta)) {
        report->status = ExtractStatus::DamagedData;
        CopyText(report->entry, sizeof report->entry, header.name);
        return SurveyResult::Malformed;
      }
      source->skip(source->context, stored - DeltaHeaderSize(delta.base_count));
      ++survey->files;
      survey->file_bytes += delta.new_size;
      survey->delta_stored += kTimeStampSize + stored;
      survey->delta_work += DeltaStagingWork(&delta);
    } else {
      ++survey->files;
      survey->file_bytes += static_cast<uint64_t>(header.file_size);
      source->skip(source->context, kTimeStampSize + static_cast<uint64_t>(header.stored_size));
    }
    if (visit && visit(context, path, is_folder) != 0) {
      CopyText(report->entry, sizeof report->entry, header.name);
      return SurveyResult::Stopped;
    }
  }
}

uint64_t RequiredFreeSpace(const ArchiveSurvey* survey) {
  return survey->file_bytes + survey->files * kClusterAllowance + kFreeSpaceMargin;
}

uint64_t StagingWork(const ArchiveSurvey* survey, uint64_t payload_size) {
  const uint64_t plain = payload_size > survey->delta_stored ? payload_size - survey->delta_stored : 0;
  return plain + survey->delta_work;
}

int StageArchive(Stage* stage, const ArchiveSource* source, const char* folder, const ExtractHooks* files,
                 const CommitHooks* hooks, ExtractReport* report, TargetSeen* seen, uint32_t seen_count,
                 const uint64_t* seen_sizes) {
  memset(stage, 0, sizeof *stage);
  memset(report, 0, sizeof *report);
  stage->files = files;
  stage->hooks = hooks;
  CopyText(stage->folder, sizeof stage->folder, folder);
  if (!MakeJournalPaths(folder, stage->journal, stage->journal_temporary) ||
      !MakeStagingFolder(stage->staging, folder)) {
    return StageEntryFailed(report, ExtractStatus::PathTooLong, kJournalName);
  }
  if (!OpenJournal(&stage->journal_writer, files, stage->journal_temporary)) {
    CopyText(stage->failed, sizeof stage->failed, stage->journal);
    return StageEntryFailed(report, ExtractStatus::OutputFailed, kJournalName);
  }
  // The walk of ExtractArchive, each file into its numbered temporary: the same progress, block
  // for block. A delta entry moves the progress over the bytes it reads and writes instead of its
  // own (`shift` the difference so far), as StagingWork counts them.
  uint64_t consumed = 0;
  int64_t shift = 0;
  uint32_t entry_index = 0;  // file entries so far
  EntryHeader header;
  for (;;) {
    switch (ReadEntryHeaderWithDeltas(source, &header)) {
      case HeaderResult::End:
        ReleaseBlocks(stage);
        return stage->out_of_memory ? StageEntryFailed(report, ExtractStatus::NoMemory, "") : 0;
      case HeaderResult::ShortRead: return StageEntryFailed(report, ExtractStatus::ShortHeader, header.name);
      case HeaderResult::BadName: return StageEntryFailed(report, ExtractStatus::BadName, header.name);
      case HeaderResult::BadSize: return StageEntryFailed(report, ExtractStatus::BadSize, header.name);
      case HeaderResult::Entry: break;
    }
    consumed += header.name_length + kHeaderOverhead;
    char path[kPathSize];
    if (!JoinDestinationPath(path, folder, header.name)) {
      return StageEntryFailed(report, ExtractStatus::PathTooLong, header.name);
    }
    if (header.file_size == kFolderFileSize) {
      if (!StageFolder(stage, path)) return StageEntryFailed(report, ExtractStatus::OutputFailed, header.name);
      ++report->folders;
      continue;
    }
    const uint32_t number = stage->staged;
    const uint64_t position = consumed + static_cast<uint64_t>(shift);
    StagedOutcome outcome = StagedOutcome::Staged;
    uint64_t work = 0;
    ExtractStatus status;
    if (IsDeltaEntry(header)) {
      // A delta takes blocks of its own: the plain entries' pair goes back first, so that the
      // peak stays where applying a delta alone puts it.
      ReleaseBlocks(stage);
      status = StageDeltaEntry(stage, source, header, path, position, &outcome, &work);
    } else {
      // Only a target of the new file's size can already be it.
      const bool same_size = seen && seen_sizes && entry_index < seen_count &&
                             seen[entry_index] == TargetSeen::Present &&
                             seen_sizes[entry_index] == static_cast<uint64_t>(header.file_size);
      status = StageFile(stage, source, header, path, position, same_size, &outcome);
    }
    if (status != ExtractStatus::Done) return StageEntryFailed(report, status, header.name);
    // What was seen of this entry's target belongs to its journal line (a file left as it is has
    // none, so later lines move up).
    if (outcome == StagedOutcome::Unchanged) ++report->unchanged;
    if (outcome == StagedOutcome::Staged) {
      ++report->files;
      if (seen && entry_index < seen_count && number < seen_count) {
        seen[number] = IsDeltaEntry(header) ? TargetSeen::Held : seen[entry_index];
      }
    }
    ++entry_index;
    const uint64_t stored = kTimeStampSize + static_cast<uint64_t>(header.stored_size);
    consumed += stored;
    if (IsDeltaEntry(header)) shift += static_cast<int64_t>(work) - static_cast<int64_t>(stored);
  }
}

void DiscardStage(Stage* stage) {
  const CommitHooks* hooks = stage->hooks;
  CloseJournal(&stage->journal_writer);
  LetGoOfBases(stage);
  if (hooks->remove_tree) hooks->remove_tree(hooks->context, stage->staging);
  if (hooks->file_exists(hooks->context, stage->journal_temporary) == 1) {
    hooks->delete_file(hooks->context, stage->journal_temporary);
  }
  for (uint32_t i = stage->created_count; i > 0; --i) {
    hooks->remove_folder(hooks->context, stage->created + (i - 1) * kPathSize);
  }
  ReleaseStage(stage);
}

void LetGoOfBases(Stage* stage) {
  for (uint32_t i = 0; i < stage->held_count; ++i) stage->hooks->close_base(stage->hooks->context, stage->held[i]);
  stage->held_count = 0;
}

void ReleaseStage(Stage* stage) {
  CloseJournal(&stage->journal_writer);
  LetGoOfBases(stage);
  ReleaseBlocks(stage);
  if (stage->held) stage->files->release(stage->files->context, stage->held);
  stage->held = nullptr;
  stage->held_capacity = 0;
  if (stage->created) stage->files->release(stage->files->context, stage->created);
  stage->created = nullptr;
  stage->created_count = stage->created_capacity = 0;
}
