// The two line readers of install.env: key/value lines and directive sections, over a stream.
#include "settings/settings_reader.h"

#include <cstdlib>
#include <cstring>

#include "shell/cp932.h"

namespace {

// Copy of `length` bytes of `source` with a NUL, or null when memory is short.
char* CopyBytes(const char* source, size_t length, SettingsAllocator allocate) {
  if (length >= static_cast<size_t>(-1) - 1) return nullptr;
  char* copy = static_cast<char*>(allocate(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, source, length);
  copy[length] = '\0';
  return copy;
}

// A value cannot hold a blank, so the file writes a vertical bar for each space. Trail bytes
// of double-byte characters may be 0x7C and are not bars.
void BarsToSpaces(char* value) {
  for (char* p = value; *p; ++p) {
    if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      ++p;
    } else if (*p == '|') {
      *p = ' ';
    }
  }
}

}  // namespace

int ReadSettingLines(FILE* stream, SettingsTable* table, SettingsAllocator allocate) {
  SettingsLineSource source;
  OpenSettingsLines(&source, stream);
  SettingLineReader reader;
  char line[kLineSize];
  size_t length = 0;
  while (!reader.ended && NextSettingsPiece(&source, line, &length)) {
    const char* key = nullptr;
    const char* value = nullptr;
    size_t value_room = 0;
    if (!ReadSettingPiece(&reader, line, &key, &value, &value_room)) continue;
    SettingEntry* entry = static_cast<SettingEntry*>(allocate(sizeof(SettingEntry)));
    char* key_copy = entry ? CopyBytes(key, strnlen(key, kLineSize), allocate) : nullptr;
    char* value_copy = key_copy ? CopyBytes(value, strnlen(value, value_room), allocate) : nullptr;
    if (!value_copy) {
      free(key_copy);
      free(entry);
      return -1;
    }
    BarsToSpaces(value_copy);
    entry->key = key_copy;
    entry->value = value_copy;
    entry->next = nullptr;
    if (table->last) {
      table->last->next = entry;
    } else {
      table->first = entry;
    }
    table->last = entry;
  }
  return 0;
}

const SettingEntry* FindSetting(const SettingsTable* table, const char* key) {
  for (const SettingEntry* entry = table->first; entry; entry = entry->next) {
    if (strcmp(entry->key, key) == 0) return entry;
  }
  return nullptr;
}

void FreeSettingsTable(SettingsTable* table) {
  SettingEntry* entry = table->first;
  while (entry) {
    SettingEntry* next = entry->next;
    free(entry->key);
    free(entry->value);
    free(entry);
    entry = next;
  }
  table->first = nullptr;
  table->last = nullptr;
}

void FreeDirectiveList(DirectiveLists* lists, int section) {
  DirectiveNode* node = lists->first[section];
  while (node) {
    DirectiveNode* next = node->next;
    free(node->text);
    free(node);
    node = next;
  }
  lists->first[section] = nullptr;
  lists->last[section] = nullptr;
}

void FreeDirectiveLists(DirectiveLists* lists) {
  for (int section = 0; section < kDirectiveSectionCount; ++section) {
    FreeDirectiveList(lists, section);
  }
}

namespace {

// An item that cannot be stored for lack of memory is dropped (the allocator has warned);
// the reading goes on so that the section structure is still judged rightly.
void AppendItem(DirectiveLists* lists, int section, const char* line, size_t length,
                SettingsAllocator allocate) {
  DirectiveNode* node = static_cast<DirectiveNode*>(allocate(sizeof(DirectiveNode)));
  char* text = node ? CopyBytes(line, length, allocate) : nullptr;
  if (!text) {
    free(node);
    return;
  }
  node->text = text;
  node->next = nullptr;
  if (lists->last[section]) {
    lists->last[section]->next = node;
  } else {
    lists->first[section] = node;
  }
  lists->last[section] = node;
}

}  // namespace

int ReadDirectiveLines(FILE* stream, DirectiveLists* lists, SettingsAllocator allocate) {
  SettingsLineSource source;
  OpenSettingsLines(&source, stream);
  DirectiveLineReader reader;
  char line[kLineSize];
  size_t length = 0;
  while (!reader.ended && NextSettingsPiece(&source, line, &length)) {
    DirectiveStep step = ReadDirectivePiece(&reader, line);
    if (step.line.kind == SectionLineKind::kHeader) FreeDirectiveList(lists, step.line.section);
    if (step.section != kNoSection) AppendItem(lists, step.section, line, step.length, allocate);
  }
  return reader.open;
}
