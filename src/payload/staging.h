// All-or-nothing installation of the payload, beside the extraction walk: a survey of every entry
// header before anything is written, and staging into temporaries beside their targets, named
// in the journal being written (journal.h). The commit and recovery are in commit.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/extract_core.h"
#include "payload/journal.h"

// Free space asked for beyond the file sizes: a cluster for each file, and a little more.
constexpr uint64_t kClusterAllowance = 4096;
constexpr uint64_t kFreeSpaceMargin = 1u << 20;

// What the header walk found.
struct ArchiveSurvey {
  uint64_t file_bytes;  // the file sizes added up
  uint32_t files;
  uint32_t folders;
};

// Called for each entry with its destination path; a non-zero answer stops the walk.
using SurveyVisit = int (*)(void* context, const char* path, int is_folder);

enum class SurveyResult {
  Complete,   // every header read to the end marker; `survey` filled
  Malformed,  // `report` names a malformed entry (or a path, its temporary or the journal too
              // long for the folder)
  Stopped,    // `visit` stopped the walk at report->entry
};

// Walks every entry header to the end marker, seeking over the data, and inflates nothing.
// `visit` may be null.
SurveyResult SurveyArchive(const ArchiveSource* source, const char* folder, SurveyVisit visit, void* context,
                           ArchiveSurvey* survey, ExtractReport* report);

// Bytes the install folder's drive must have free for the new files beside the old ones.
uint64_t RequiredFreeSpace(const ArchiveSurvey* survey);

// The file operations of staging and commit, besides the extraction hooks.
struct CommitHooks {
  void* context;
  // 1 when a file (not a folder) is at `path`, else 0.
  int (*file_exists)(void* context, const char* path);
  // Creates one folder level: 1 when this call made it, 0 when it was there or cannot be made.
  int (*create_folder)(void* context, const char* path);
  // Removes a folder when it is empty; results are not examined.
  void (*remove_folder)(void* context, const char* path);
  // Forces a closed file's contents to the disk: 0, or -1.
  int (*flush_file)(void* context, const char* path);
  // Renames a file to a free name: 0, or -1 with nothing moved.
  int (*move_file)(void* context, const char* from, const char* to);
  // Deletes a file even when it is read-only: 0, or -1.
  int (*delete_file)(void* context, const char* path);
  // The read-only attribute: 1 when set, else 0.
  int (*is_read_only)(void* context, const char* path);
  // Sets the read-only attribute: 0, or -1.
  int (*set_read_only)(void* context, const char* path);
  // Reading the journal: null when it cannot be opened; bytes delivered; close.
  void* (*open_input)(void* context, const char* path);
  size_t (*read_input)(void* context, void* file, void* buffer, size_t size);
  void (*close_input)(void* context, void* file);
  // Optional (null: flush_file for each in turn): forces `count` closed files to the disk, as
  // many at once as the system likes: 0 when every one is there, or -1 with `*failed` the index
  // of one that is not.
  int (*flush_files)(void* context, const char* const* paths, size_t count, size_t* failed);
};

// One staging run: the journal being written and the folders this run made.
struct Stage {
  char folder[kPathSize];
  char journal[kPathSize];
  char journal_temporary[kPathSize];
  char failed[kPathSize];  // the file a write failure names
  const ExtractHooks* files;
  const CommitHooks* hooks;
  ExtractHooks walk;       // the files' hooks, with the replacement and folders taken over
  JournalWriter journal_writer;
  char* created;           // folders made by this run, kPathSize bytes each, in order
  uint32_t created_count;
  uint32_t created_capacity;
  bool out_of_memory;
};

// Inflates every file entry into its temporary beside its target, names it in the journal being
// written, and creates the folders; replaces nothing. 0, or -1 with `report`
// filled (OutputFailed: stage->failed names the file). Either way DiscardStage or CommitStage
// must follow.
int StageArchive(Stage* stage, const ArchiveSource* source, const char* folder, const ExtractHooks* files,
                 const CommitHooks* hooks, ExtractReport* report);

// Removes every entry's temporary (found by a fresh header walk of `source`), the journal and the
// folders this run made, latest first: the folder is as before staging. Releases the stage.
void DiscardStage(Stage* stage, const ArchiveSource* source);

// Closes the journal, if still open, and frees what the stage holds; touches no file.
void ReleaseStage(Stage* stage);
