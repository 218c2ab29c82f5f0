// The journal's side names, its writer and its cursor.
#include "payload/journal.h"

#include <cstring>

#include "payload/staging.h"

namespace {

// The heading is matched as a whole line, so any other text in the first line leaves the version
// Unknown and every later read Malformed.
constexpr char kJournalHeadingOne[] = "ZOLMIR journal 1";
constexpr char kJournalHeadingTwo[] = "ZOLMIR journal 2";
// Only its first character is compared, and only when the text before the tab is one character
// long, so a number line is never read as a folder line.
constexpr char kFolderMark[] = "+";
constexpr char kJournalEnd[] = "end";
constexpr char kLineEnd[] = "\r\n";

// Succeeds only when the hook reports every byte written: a short write counts as a failure.
bool WriteText(JournalWriter* writer, const char* text) {
  size_t size = strlen(text);
  return writer->files->write_output(writer->files->context, writer->file, text, size) == size;
}

JournalVersion VersionOf(const char* heading) {
  if (strcmp(heading, kJournalHeadingOne) == 0) return JournalVersion::One;
  if (strcmp(heading, kJournalHeadingTwo) == 0) return JournalVersion::Two;
  return JournalVersion::Unknown;
}

// The next line without its line end: 1, 0 at the end of the journal, -1 for a line too long
// or one that does not end in CR LF.
int ReadLine(JournalCursor* cursor) {
  char* line = cursor->line;
  size_t length = 0;
  bool any = false;
  for (;;) {
    // The block is refilled only once every byte read into it has been used; start and end index
    // into it.
    if (cursor->start == cursor->end) {
      cursor->start = 0;
      cursor->end = cursor->hooks->read_input(cursor->hooks->context, cursor->file, cursor->block,
                                              sizeof cursor->block);
      // A journal whose last bytes are not a complete CR LF line gives -1, not 0, so a cut journal
      // reads as Malformed rather than End.
      if (cursor->end == 0) return any ? -1 : 0;
    }
    char c = cursor->block[cursor->start++];
    any = true;
    if (c == '\n') {
      // A bare LF, or an LF as the first byte of a line, is rejected; the CR already copied is
      // overwritten by the terminator.
      if (length == 0 || line[length - 1] != '\r') return -1;
      line[length - 1] = '\0';
      return 1;
    }
    // At most kJournalLineSize - 1 bytes, the CR among them, are kept, which leaves room for the
    // terminator in the CR's place.
    if (length + 1 >= sizeof cursor->line) return -1;
    line[length++] = c;
  }
}

// Version 1: "<temporary>\t<target>" into full paths inside `folder`; both names must stay
// inside it.
bool ParseLineOne(const char* line, const char* folder, JournalEntry* entry) {
  const char* tab = strchr(line, '\t');
  // Exactly one tab: a second one in the target makes the line malformed.
  if (!tab || strchr(tab + 1, '\t')) return false;
  char name[kPathSize];
  size_t length = static_cast<size_t>(tab - line);
  // A name of kPathSize bytes or more is refused before it is copied.
  if (length >= sizeof name) return false;
  memcpy(name, line, length);
  name[length] = '\0';
  if (!IsSafeEntryName(name, length + 1, 0) || !JoinDestinationPath(entry->temporary, folder, name)) return false;
  length = strlen(tab + 1);
  if (!IsSafeEntryName(tab + 1, length + 1, 0) || !JoinDestinationPath(entry->target, folder, tab + 1)) {
    return false;
  }
  // The temporary is the target's own, so a journal can never name another file to be moved.
  char expected[kPathSize];
  entry->kind = JournalEntryKind::File;
  return SidePathsFit(entry->target) && MakeSidePath(expected, entry->target, kTemporarySuffix) &&
         strcmp(entry->temporary, expected) == 0 && MakeSidePath(entry->backup, entry->target, kBackupSuffix);
}

// A decimal number of at most ten digits, no sign, no leading zero but the number 0 itself.
bool ParseNumber(const char* text, size_t length, uint32_t* number) {
  // Ten digits can exceed 32 bits, so the value is built in 64 bits; "0" passes, while "07" and
  // any eleven-digit text fail.
  if (length == 0 || length > 10 || (length > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // For example, "4294967295" passes every digit check but is above 0x7FFFFFFF and is refused.
  if (value > kMaxStagedNumber) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

// Version 2: "<n>\t<target>" or "+\t<folder>". The temporary and backup follow from the number,
// so a journal can only ever name files inside the staging folder to be moved.
bool ParseLineTwo(const char* line, const char* folder, JournalEntry* entry) {
  const char* tab = strchr(line, '\t');
  if (!tab || strchr(tab + 1, '\t')) return false;
  const size_t head = static_cast<size_t>(tab - line);
  const char* name = tab + 1;
  const size_t length = strlen(name);
  // A Folder line leaves both side paths empty, so no path from an earlier line lingers in a
  // reused entry.
  entry->temporary[0] = entry->backup[0] = '\0';
  if (head == 1 && line[0] == kFolderMark[0]) {
    entry->kind = JournalEntryKind::Folder;
    return IsSafeEntryName(name, length + 1, 1) && JoinDestinationPath(entry->target, folder, name);
  }
  uint32_t number = 0;
  entry->kind = JournalEntryKind::File;
  return ParseNumber(line, head, &number) && IsSafeEntryName(name, length + 1, 0) &&
         JoinDestinationPath(entry->target, folder, name) &&
         MakeStagedPaths(entry->temporary, entry->backup, folder, number);
}

// Once set, every later read returns Malformed without touching the file.
JournalRead Finish(JournalCursor* cursor, JournalRead read) {
  cursor->finished = true;
  return read;
}

}  // namespace

bool MakeSidePath(char* side, const char* target, const char* suffix) {
  return FormatText(side, kPathSize, "%s%s", target, suffix) != 0;
}

bool SidePathsFit(const char* target) {
  char side[kPathSize];
  // Only the backup is tried: both suffixes are four characters long, so when the backup fits, the
  // temporary fits too.
  return MakeSidePath(side, target, kBackupSuffix);
}

bool MakeStagingFolder(char* path, const char* folder) {
  return JoinDestinationPath(path, folder, kStagingFolderName) != 0;
}

bool MakeRetiredFolder(char* path, const char* folder) {
  return JoinDestinationPath(path, folder, kRetiredFolderName) != 0;
}

bool MakeStagingSubfolder(char* path, const char* folder, uint32_t number) {
  // Numbers 0 to 127 share subfolder 0, 128 to 255 subfolder 1, and so on.
  return FormatText(path, kPathSize, "%s\\%s\\%lu", folder, kStagingFolderName,
                    static_cast<unsigned long>(number / kStagingFolderSlots)) != 0;
}

bool MakeStagedPaths(char* temporary, char* backup, const char* folder, uint32_t number) {
  const unsigned long sub = number / kStagingFolderSlots;
  const unsigned long slot = number % kStagingFolderSlots;
  return FormatText(temporary, kPathSize, "%s\\%s\\%lu\\%lu", folder, kStagingFolderName, sub, slot) &&
         FormatText(backup, kPathSize, "%s\\%s\\%lu\\%lub", folder, kStagingFolderName, sub, slot);
}

bool MakeJournalPaths(const char* folder, char* journal, char* journal_temporary) {
  // The temporary name is the journal's own path plus kTemporarySuffix.
  return JoinDestinationPath(journal, folder, kJournalName) && MakeSidePath(journal_temporary, journal, kTemporarySuffix);
}

// ---------------------------------------------------------------------------------------------

bool OpenJournal(JournalWriter* writer, const ExtractHooks* files, const char* path) {
  writer->files = files;
  // The count is reset before the open, so it reads 0 even when the open fails.
  writer->lines = 0;
  writer->file = files->open_output(files->context, path);
  // When the file opens but the heading fails, the file stays open and the caller must call
  // CloseJournal.
  return writer->file && WriteText(writer, kJournalHeadingTwo) && WriteText(writer, kLineEnd);
}

bool AppendJournalLine(JournalWriter* writer, uint32_t number, const char* target) {
  char line[kJournalLineSize];
  if (!FormatText(line, sizeof line, "%lu\t%s%s", static_cast<unsigned long>(number), target, kLineEnd) ||
      !WriteText(writer, line)) {
    return false;
  }
  // Counted only after the whole line reached the file.
  ++writer->lines;
  return true;
}

bool AppendJournalFolder(JournalWriter* writer, const char* folder) {
  char line[kJournalLineSize];
  // Folder lines are not counted in `lines`.
  return FormatText(line, sizeof line, "%s\t%s%s", kFolderMark, folder, kLineEnd) && WriteText(writer, line);
}

bool FinishJournal(JournalWriter* writer) {
  bool written = WriteText(writer, kJournalEnd) && WriteText(writer, kLineEnd);
  void* file = writer->file;
  // The handle is cleared before the close, so a later CloseJournal does nothing, even when this
  // close fails.
  writer->file = nullptr;
  return writer->files->close_output(writer->files->context, file) == 0 && written;
}

void CloseJournal(JournalWriter* writer) {
  // Does nothing after FinishJournal or a failed open.
  if (!writer->file) return;
  writer->files->close_output(writer->files->context, writer->file);
  writer->file = nullptr;
}

// ---------------------------------------------------------------------------------------------

void OpenJournalCursor(JournalCursor* cursor, const CommitHooks* hooks, const char* journal, const char* folder) {
  cursor->hooks = hooks;
  cursor->folder = folder;
  cursor->version = JournalVersion::Unknown;
  cursor->finished = false;
  cursor->start = cursor->end = 0;
  cursor->file = hooks->open_input(hooks->context, journal);
  // A missing file or an unknown heading leaves the version Unknown, which the first
  // ReadJournalEntry turns into Malformed.
  if (cursor->file && ReadLine(cursor) == 1) cursor->version = VersionOf(cursor->line);
}

JournalRead ReadJournalEntry(JournalCursor* cursor, JournalEntry* entry) {
  if (cursor->finished || !cursor->file || cursor->version == JournalVersion::Unknown) {
    return Finish(cursor, JournalRead::Malformed);
  }
  if (ReadLine(cursor) != 1) return Finish(cursor, JournalRead::Malformed);
  if (strcmp(cursor->line, kJournalEnd) == 0) {
    // End only when nothing follows the end line; any further byte makes the whole journal
    // Malformed.
    return Finish(cursor, ReadLine(cursor) == 0 ? JournalRead::End : JournalRead::Malformed);
  }
  bool parsed = false;
  switch (cursor->version) {
    case JournalVersion::One: parsed = ParseLineOne(cursor->line, cursor->folder, entry); break;
    case JournalVersion::Two: parsed = ParseLineTwo(cursor->line, cursor->folder, entry); break;
    case JournalVersion::Unknown: break;
  }
  // A good line leaves the cursor open for the next read.
  return parsed ? JournalRead::Line : Finish(cursor, JournalRead::Malformed);
}

void CloseJournalCursor(JournalCursor* cursor) {
  if (cursor->file) cursor->hooks->close_input(cursor->hooks->context, cursor->file);
  // Cleared so that a second close does not close the file again.
  cursor->file = nullptr;
}
