// Survey and staging of the payload installation: every header first, then every file into its
// temporary, named in the journal being written.
#include "payload/staging.h"

#include <cstring>

namespace {

constexpr uint32_t kFirstFolderSlots = 16;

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

int StageKeep(void* c, const char* temporary, const char* target) {
  Stage* stage = Of(c);
  // Only a temporary named after its target can be named in the journal (the survey saw to it).
  if (!SidePathsFit(target)) {
    CopyText(stage->failed, sizeof stage->failed, target);
    return -1;
  }
  if (!AppendJournalLine(&stage->journal_writer, Relative(stage, temporary), Relative(stage, target))) {
    CopyText(stage->failed, sizeof stage->failed, stage->journal);
    return -1;
  }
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

int DeleteTemporary(void* context, const char* path, int is_folder) {
  if (is_folder) return 0;
  const CommitHooks* hooks = static_cast<const CommitHooks*>(context);
  char temporary[kPathSize];
  MakeTemporaryPath(temporary, path);
  if (hooks->file_exists(hooks->context, temporary)) hooks->delete_file(hooks->context, temporary);
  return 0;
}

}  // namespace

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
    switch (ReadEntryHeader(source, &header)) {
      case HeaderResult::End: return SurveyResult::Complete;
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
      return SurveyResult::Malformed;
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
      return SurveyResult::Stopped;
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
  if (!MakeJournalPaths(folder, stage->journal, stage->journal_temporary)) {
    report->status = ExtractStatus::PathTooLong;
    CopyText(report->entry, sizeof report->entry, kJournalName);
    return -1;
  }
  stage->walk = ExtractHooks{stage,       StageAlloc, StageRelease, StageOpen,   StageWrite,
                             StageClose,  StageRemove, StageTime,   StageKeep,   StageFolder,
                             files->begin_file ? StageBegin : nullptr,
                             files->progress ? StageProgress : nullptr,
                             files->pump ? StagePump : nullptr};
  if (!OpenJournal(&stage->journal_writer, files, stage->journal_temporary)) {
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
  CloseJournal(&stage->journal_writer);
  if (source) {
    ArchiveSurvey survey;
    ExtractReport report;
    SurveyArchive(source, stage->folder, DeleteTemporary, const_cast<CommitHooks*>(hooks), &survey, &report);
  }
  if (hooks->file_exists(hooks->context, stage->journal_temporary) == 1) hooks->delete_file(hooks->context, stage->journal_temporary);
  for (uint32_t i = stage->created_count; i > 0; --i) {
    hooks->remove_folder(hooks->context, stage->created + (i - 1) * kPathSize);
  }
  ReleaseStage(stage);
}

void ReleaseStage(Stage* stage) {
  CloseJournal(&stage->journal_writer);
  if (stage->created) stage->files->release(stage->files->context, stage->created);
  stage->created = nullptr;
  stage->created_count = stage->created_capacity = 0;
}
