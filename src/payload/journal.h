// The commit journal and the names around it: the temporary a new file is staged as, the backup
// an old file waits as while the commit runs, the journal naming them, its one writer and its
// one reader.
//
//   temporary  <target>.~zp   the new file while staging (MakeTemporaryPath)
//   backup     <target>.~zb   the old file while the commit runs
//   journal    <folder>\Updata.~zj, written as Updata.~zj.~zp and renamed once complete:
//                ZOLMIR journal 1\r\n            the heading: the version of the lines below
//                <temporary>\t<target>\r\n     one line per staged file, names relative to the folder
//                end\r\n
//
// The heading decides how the lines are read: a later version gets a heading and a line form
// of its own beside version 1, and the cursor keeps reading the journals earlier runs left.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/extract_core.h"

constexpr char kTemporarySuffix[] = ".~zp";
// The temporary's name when the suffix does not fit beside the target.
constexpr char kShortTemporaryName[] = "~zp";
constexpr char kBackupSuffix[] = ".~zb";
constexpr char kJournalName[] = "Updata.~zj";

struct CommitHooks;

// `target` with `suffix` appended into `side` (kPathSize bytes); false when it does not fit.
bool MakeSidePath(char* side, const char* target, const char* suffix);
// The temporary and the backup both fit beside the target (MakeTemporaryPath's short fallback
// would give two long targets of one folder the same temporary).
bool SidePathsFit(const char* target);
// The journal of `folder` and the name it is written under (kPathSize bytes each).
bool MakeJournalPaths(const char* folder, char* journal, char* journal_temporary);

enum class JournalVersion : uint8_t { Unknown = 0, One = 1 };

// ---------------------------------------------------------------------------------------------
// Writing: through the output hooks of the extraction, one write a line, so that the journal
// reaches the system line by line without a buffer of its own.

struct JournalWriter {
  const ExtractHooks* files;
  void* file;      // null once closed
  uint32_t lines;  // staged files named so far
};

// Creates the journal at `path` and writes its heading: false when either fails (the file, if
// made, stays open for CloseJournal).
bool OpenJournal(JournalWriter* writer, const ExtractHooks* files, const char* path);
// Names one staged file; both names relative to the folder.
bool AppendJournalLine(JournalWriter* writer, const char* temporary, const char* target);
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

struct JournalEntry {
  char temporary[kPathSize];  // full paths inside the folder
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
