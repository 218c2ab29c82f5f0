// Line readers of install.env over an open stream, with the tables they fill; no process-wide state.
// Both read through the shared grammar (settings_grammar.h), line piece by line piece.
//
// install.env is read twice, by two readers that each see the whole file as lines of at most
// 511 bytes (a longer line is read on as the next line; CR LF is read as LF on every system):
//
//   key/value reader (ReadSettingLines)         directive reader (ReadDirectiveLines)
//   ---------------------------------------    ------------------------------------------------
//   at most 400 lines, up to a line that        every line, up to a line that begins "EOF";
//     begins "[EOF]";                             trailing blanks dropped, empty lines skipped;
//   a line that begins with a blank or "/"      "//" or ";" first: a comment;
//     is no entry;                              "[ini]", "[reg]", "[delfiles]", "[delfiles_user]",
//   KEY, blanks (bytes up to 0x20), VALUE:        "[delfiles_afterinst]" first: that section opens
//     the value starts within 99 bytes after      (emptied if it was read before);
//     the key and ends at the next blank; a     "-" first: the open section closes;
//     "|" in it stands for a space;             any other line: an item of the open section.
//   a later entry never replaces an earlier     A section still open at the end is an error the
//     one of the same key.                        caller reports.
#pragma once
#include <cstddef>
#include <cstdio>

#include "settings/settings.h"
#include "settings/settings_grammar.h"

// Both readers take their allocator so that the key/value reader can stay silent on
// exhausted memory (plain malloc) while the section reader warns (AllocOrWarn).
using SettingsAllocator = void* (*)(size_t);

struct SettingEntry {
  char* key;
  char* value;
  SettingEntry* next;
};

struct SettingsTable {
  SettingEntry* first;
  SettingEntry* last;
};

struct DirectiveLists {
  DirectiveNode* first[kDirectiveSectionCount];
  DirectiveNode* last[kDirectiveSectionCount];
};

// Reads key/value lines into `table` (appending). Returns 0, or -1 when an allocation failed;
// reading then stops and every entry made before stays.
int ReadSettingLines(FILE* stream, SettingsTable* table, SettingsAllocator allocate);

// First entry with exactly `key`, or null.
const SettingEntry* FindSetting(const SettingsTable* table, const char* key);

// Frees every entry and leaves the table empty.
void FreeSettingsTable(SettingsTable* table);

// Reads the sections into `lists`. Returns the index of the section still open when the
// reading ended (a DirectiveSection value), or kNoSection when all were closed.
int ReadDirectiveLines(FILE* stream, DirectiveLists* lists, SettingsAllocator allocate);

// Frees every node and string of one list / of all lists and leaves them empty.
void FreeDirectiveList(DirectiveLists* lists, int section);
void FreeDirectiveLists(DirectiveLists* lists);

