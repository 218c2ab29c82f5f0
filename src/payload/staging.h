// All-or-nothing installation of the payload, beside the extraction walk: a survey of every entry
// header before anything is written, and staging into numbered temporaries in the update's own
// staging folder, each named in the journal being written before it is made (journal.h). The
// commit and recovery are in commit.h.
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
  uint64_t file_bytes;  // the file sizes added up (of a delta entry, its new file's size)
  uint32_t files;       // file and delta entries
  uint32_t folders;
  // Delta entries: the bytes of their entries in the archive, and the bytes staging reads and
  // writes for them (the largest earlier version hashed, the new file built), for the progress.
  uint64_t delta_stored;
  uint64_t delta_work;
};

// What a check before staging saw of a file entry's target.
// Held: present and held open by this run (a delta's earlier version); an open file can be moved
// aside but not replaced in one step everywhere (Wine refuses it).
enum class TargetSeen : uint8_t { Unknown, Absent, Present, Held };

// Called for each entry with its destination path; a non-zero answer stops the walk.
using SurveyVisit = int (*)(void* context, const char* path, int is_folder);

enum class SurveyResult {
  Complete,   // every header read to the end marker; `survey` filled
  Malformed,  // `report` names a malformed entry (PathTooLong: a target, its temporary or the
              // journal too long for the folder)
  Stopped,    // `visit` stopped the walk at report->entry
};

// Walks every entry header to the end marker, seeking over the data (a delta entry's header is
// read), and inflates nothing. `visit` may be null.
SurveyResult SurveyArchive(const ArchiveSource* source, const char* folder, SurveyVisit visit, void* context,
                           ArchiveSurvey* survey, ExtractReport* report);

// Bytes the install folder's drive must have free for the new files beside the old ones.
uint64_t RequiredFreeSpace(const ArchiveSurvey* survey);

// The progress's whole span for a payload of `payload_size` archive bytes: a delta entry counts
// the bytes staging reads and writes for it instead of its own.
uint64_t StagingWork(const ArchiveSurvey* survey, uint64_t payload_size);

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
  // Optional (null: what it holds waits for a run that has the call): removes the folder `path`
  // with every file and folder inside it, as quickly as the system allows; results are not
  // examined.
  void (*remove_tree)(void* context, const char* path);
  // Optional (null: the old file is moved aside first): puts `temporary` in the place of the
  // existing `target` in one step, the old file staying as `backup` (a free name), so that no
  // step looks up a name the target's folder does not hold: 0, or -1 with the target as it was
  // and no backup.
  int (*replace_keeping)(void* context, const char* temporary, const char* target, const char* backup);
  // Optional (null: a delta entry is damage): the file a delta entry rebuilds, opened for reading
  // and held until the commit has moved it: shared for reading and deleting, never for writing,
  // so it cannot change in between and can still be moved. Null when it is not there or cannot
  // be opened; `*size` receives its size.
  void* (*open_base)(void* context, const char* path, uint64_t* size);
  // Reads exactly `size` bytes at `offset`: 0, or -1.
  int (*read_base)(void* context, void* file, uint64_t offset, void* buffer, size_t size);
  void (*close_base)(void* context, void* file);
  // Optional (null: remove_tree): the staging folder `path` of a finished commit, which nothing
  // needs any more, renamed to `retired` at once and removed while the run goes on; the folder
  // is removed at once when the name is taken (a run still removing its own). Whatever a run
  // that ends first leaves goes with the next run's recovery.
  void (*retire_tree)(void* context, const char* path, const char* retired);
  // Optional (null: one after the other): runs `work(argument)` beside the caller, which goes
  // on; null when it cannot. join_beside waits for it to end. The work calls no hook that
  // touches the window.
  void* (*start_beside)(void* context, void (*work)(void* argument), void* argument);
  void (*join_beside)(void* context, void* started);
};

// One staging run: the journal being written and the folders this run made.
struct Stage {
  char folder[kPathSize];
  char journal[kPathSize];
  char journal_temporary[kPathSize];
  char staging[kPathSize];  // the update's own folder of temporaries and backups
  char failed[kPathSize];   // the file a write failure names
  const ExtractHooks* files;
  const CommitHooks* hooks;
  JournalWriter journal_writer;
  uint32_t staged;          // files named in the journal so far: the next file's number
  char* created;            // folders made by this run, kPathSize bytes each, in order
  uint32_t created_count;
  uint32_t created_capacity;
  void** held;              // earlier versions of delta targets, held until the commit has moved them
  uint32_t held_count;
  uint32_t held_capacity;
  unsigned char* blocks;    // kInflateBlocksSize bytes inflating plain entries, kept from one to the next
  unsigned char* compared;  // kBlockSize bytes of a target read beside each inflated block
  bool out_of_memory;
};

// What became of a file entry's target.
enum class StagedOutcome {
  Staged,     // the new file is in a temporary named in the journal
  Unchanged,  // the target already is the new file: nothing staged, left as it is
};

// One file being staged: begun (named in the journal, then its temporary made), written through
// stage->files->write_output, then finished or aborted. The staging walk stages every file entry
// this way; another source of new files (a delta) stages its files the same way.
struct StagedEntry {
  void* file;                 // the temporary, open for writing
  uint32_t number;
  char temporary[kPathSize];
  char target[kPathSize];
};

// Names the next staged file for `target` in the journal, then creates its temporary (and the
// staging folder or subfolder it goes into when it is the first there). false with
// stage->failed naming the file.
bool BeginStagedEntry(Stage* stage, const char* target, StagedEntry* entry);
// Sets the time stamp of a temporary whose every byte is written, and closes it: false (with
// stage->failed naming the target) when the close failed.
bool FinishStagedEntry(Stage* stage, StagedEntry* entry, uint64_t filetime);
// Closes and deletes an unfinished temporary.
void AbortStagedEntry(Stage* stage, StagedEntry* entry);

// Inflates every file entry into its numbered temporary, named in the journal being written
// before it is made, and creates the folders (named there too); replaces nothing. A target the
// check saw with the new file's size is compared with it as it is inflated: already the new
// file, it is left as it is (no journal line), and otherwise its temporary is made at the first
// difference. A delta entry's target is read and hashed: already the new file, it is left as it
// is; one of its earlier versions, the new file is built from it into the temporary and its
// hash checked; anything else is UnexpectedFile. 0, or -1 with `report` filled (OutputFailed
// and UnexpectedFile: stage->failed names the file). Either way DiscardStage or CommitStage
// must follow. `seen` (may be null) holds, in entry order, what the check before staging saw of
// the first `seen_count` file entries' targets: it is brought into the journal's order, in which
// a file left as it is has no line. `seen_sizes` (may be null) holds the sizes of the targets
// seen Present, in entry order.
int StageArchive(Stage* stage, const ArchiveSource* source, const char* folder, const ExtractHooks* files,
                 const CommitHooks* hooks, ExtractReport* report, TargetSeen* seen = nullptr, uint32_t seen_count = 0,
                 const uint64_t* seen_sizes = nullptr);

// Lets go of the earlier versions staging holds (after the commit moved them, or when nothing
// is committed).
void LetGoOfBases(Stage* stage);

// Removes the staging folder, the journal and the folders this run made, latest first: the
// folder is as before staging. Releases the stage.
void DiscardStage(Stage* stage);

// Closes the journal, if still open, and frees what the stage holds; touches no file.
void ReleaseStage(Stage* stage);
