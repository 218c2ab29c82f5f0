// The commit journal and the names around it: the temporary a new file is staged as, the backup
// an old file waits as while the commit runs, the journal naming them, its one writer and its
// one reader.
//
// Version 2 (written now): every temporary and backup lives in the update's own staging folder,
// under numbered names in small subfolders, so that no name is ever looked up in a folder of
// thousands (Wine reads the whole folder for a name that does not exist yet) and no side name
// is much longer than the folder itself:
//   temporary  <folder>\~zs\<n / 128>\<n % 128>     the staged file number n
//   backup     <folder>\~zs\<n / 128>\<n % 128>b    the old file while the commit runs
//   retired    <folder>\~zr, the staging folder renamed once its commit is finished, while its
//              old files are deleted
//   journal    <folder>\Updata.~zj, written as Updata.~zj.~zp and renamed once complete:
//                ZOLMIR journal 2\r\n
//                <n>\t<target>\r\n       a staged file, named before its temporary is made
//                +\t<folder>\r\n         a folder this run made for new files
//                end\r\n
// Version 1 (left by older updaters, still recovered): temporaries and backups beside targets:
//   temporary  <target>.~zp, backup <target>.~zb
//                ZOLMIR journal 1\r\n
//                <temporary>\t<target>\r\n
//                end\r\n
// Names in the journal are relative to the folder. The heading decides how the lines are read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/extract_core.h"

constexpr char kTemporarySuffix[] = ".~zp";
// The temporary's name when the suffix does not fit beside the target.
constexpr char kShortTemporaryName[] = "~zp";
constexpr char kBackupSuffix[] = ".~zb";
constexpr char kJournalName[] = "Updata.~zj";
// The update's own folder of temporaries and backups, and the files a subfolder of it holds.
constexpr char kStagingFolderName[] = "~zs";
// A finished commit's staging folder while it is being removed: a name of the same length, so
// that whatever fit in the one fits in the other.
constexpr char kRetiredFolderName[] = "~zr";
static_assert(sizeof kRetiredFolderName == sizeof kStagingFolderName, "the retired name is no longer");
constexpr uint32_t kStagingFolderSlots = 128;
// The largest file number a journal line may name.
constexpr uint32_t kMaxStagedNumber = 0x7FFFFFFFu;

struct CommitHooks;

// `target` with `suffix` appended into `side` (kPathSize bytes); false when it does not fit.
bool MakeSidePath(char* side, const char* target, const char* suffix);
// The temporary and the backup both fit beside the target (MakeTemporaryPath's short fallback
// would give two long targets of one folder the same temporary).
bool SidePathsFit(const char* target);
// The journal of `folder` and the name it is written under (kPathSize bytes each).
bool MakeJournalPaths(const char* folder, char* journal, char* journal_temporary);

enum class JournalVersion : uint8_t { Unknown = 0, One = 1, Two = 2 };

// The staging folder of `folder`, and its retired name (kPathSize bytes).
bool MakeStagingFolder(char* path, const char* folder);
bool MakeRetiredFolder(char* path, const char* folder);
// The subfolder of the staging folder that holds file number `number`, and the file's temporary
// and backup paths (kPathSize bytes each; false when one does not fit).
bool MakeStagingSubfolder(char* path, const char* folder, uint32_t number);
bool MakeStagedPaths(char* temporary, char* backup, const char* folder, uint32_t number);

// ---------------------------------------------------------------------------------------------
// Writing: through the output hooks of the extraction, one write a line, so that the journal
// reaches the system line by line without a buffer of its own.

struct JournalWriter {
  const ExtractHooks* files;
  void* file;      // null once closed
  uint32_t lines;  // staged files named so far
};

// Creates the journal at `path` and writes its heading (version 2): false when either fails
// (the file, if made, stays open for CloseJournal).
bool OpenJournal(JournalWriter* writer, const ExtractHooks* files, const char* path);
// Names staged file `number`; the target relative to the folder.
bool AppendJournalLine(JournalWriter* writer, uint32_t number, const char* target);
// Names a folder this run made, relative to the folder.
bool AppendJournalFolder(JournalWriter* writer, const char* folder);
// Writes the end line and closes the journal: false when a write or the close failed.
bool FinishJournal(JournalWriter* writer);
// Closes an unfinished journal, if open.
void CloseJournal(JournalWriter* writer);

// ---------------------------------------------------------------------------------------------
// Reading: a cursor over the lines, each checked as it comes.

enum class JournalRead {
  Line,       // `entry` holds the next staged file
  End,        // the end line, and nothing after it: the journal is complete
  Malformed,  // missing, unknown heading, a line cut or too long, a name that leaves the folder
};

enum class JournalEntryKind : uint8_t { File, Folder };

struct JournalEntry {
  JournalEntryKind kind;
  char temporary[kPathSize];  // full paths inside the folder; a Folder line has only `target`
  char backup[kPathSize];
  char target[kPathSize];
};

// A line: two relative paths, the tab between them and the line end.
constexpr size_t kJournalLineSize = 2 * kPathSize + 4;
constexpr size_t kJournalBlockSize = 4096;

struct JournalCursor {
  const CommitHooks* hooks;  // its open_input, read_input and close_input
  const char* folder;
  void* file;                // null when missing or closed
  JournalVersion version;
  bool finished;             // End or Malformed given: every later read gives Malformed
  size_t start;
  size_t end;
  char block[kJournalBlockSize];
  char line[kJournalLineSize];
};

// Opens `journal` of `folder` and reads its heading. Never fails by itself: a journal that is
// missing or of no known version gives Malformed at the first read. CloseJournalCursor follows.
void OpenJournalCursor(JournalCursor* cursor, const CommitHooks* hooks, const char* journal, const char* folder);
JournalRead ReadJournalEntry(JournalCursor* cursor, JournalEntry* entry);
void CloseJournalCursor(JournalCursor* cursor);
