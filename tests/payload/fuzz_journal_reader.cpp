// Fuzz target: the journal cursor over arbitrary journal bytes. Every line it gives names a
// target inside the folder and that target's own temporary (version 1) or a numbered file of the
// staging folder (version 2).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "payload/journal.h"
#include "payload/staging.h"

namespace {

constexpr char kFolder[] = "C:\\Game";

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t position;
};

void* OpenInput(void* context, const char*) { return context; }
size_t ReadInput(void*, void* file, void* buffer, size_t size) {
  Bytes* bytes = static_cast<Bytes*>(file);
  // A few bytes at a time, so that lines cross the cursor's blocks.
  size_t take = bytes->size - bytes->position;
  if (take > size) take = size;
  if (take > 7) take = 7;
  memcpy(buffer, bytes->data + bytes->position, take);
  bytes->position += take;
  return take;
}
void CloseInput(void*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes{data, size, 0};
  CommitHooks hooks{};
  hooks.context = &bytes;
  hooks.open_input = OpenInput;
  hooks.read_input = ReadInput;
  hooks.close_input = CloseInput;
  JournalCursor cursor;
  JournalEntry entry;
  OpenJournalCursor(&cursor, &hooks, "C:\\Game\\Updata.~zj", kFolder);
  size_t lines = 0;
  while (ReadJournalEntry(&cursor, &entry) == JournalRead::Line) {
    if (++lines > size) abort();
    const size_t folder = strlen(kFolder);
    if (strncmp(entry.target, kFolder, folder) != 0 || entry.target[folder] != '\\') abort();
    if (entry.kind == JournalEntryKind::Folder) continue;
    char expected[kPathSize];
    if (cursor.version == JournalVersion::One) {
      if (!MakeSidePath(expected, entry.target, kTemporarySuffix) || strcmp(expected, entry.temporary) != 0) abort();
      continue;
    }
    // Version 2: the temporary and the backup are numbered files of the staging folder.
    char staging[kPathSize];
    if (!MakeStagingFolder(staging, kFolder)) abort();
    const size_t length = strlen(staging);
    if (strncmp(entry.temporary, staging, length) != 0 || entry.temporary[length] != '\\') abort();
    if (strncmp(entry.backup, entry.temporary, strlen(entry.temporary)) != 0) abort();
  }
  if (ReadJournalEntry(&cursor, &entry) != JournalRead::Malformed) abort();
  CloseJournalCursor(&cursor);
  return 0;
}
