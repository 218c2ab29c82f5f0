// The settings table and the directive lists of this run, filled once from install.env at start-up.
#include "settings/settings.h"

#include <cstdlib>
#include <cstring>

#include "settings/settings_reader.h"
#include "settings/settings_state.h"
#include "shell/decimal.h"
#include "shell/services.h"

namespace {

SettingsTable g_table;
DirectiveLists g_directives;
bool g_release_registered = false;

}  // namespace

void ReleaseSettingsTable() { FreeSettingsTable(&g_table); }

int LoadSettings(const char* path) {
  // The flag keeps the table's release from being registered again when settings are loaded more
  // than once.
  if (!g_release_registered) {
    atexit(ReleaseSettingsTable);
    g_release_registered = true;
  }
  FILE* stream = Ffopen(path, "rt");
  // No message is shown here; unlike LoadDirectives, the caller decides what an unopened file
  // means.
  if (!stream) return -1;
  // Out of memory the reading stops; the entries read so far serve as they are.
  ReadSettingLines(stream, &g_table, malloc);
  fclose(stream);
  return 0;
}

DirectivesResult LoadDirectives(const char* path) {
  FILE* stream = fopen(path, "rt");
  if (!stream) {
    ErrorBoxRetry("[%s]ファイルを開けませんでした。", path);
    return DirectivesResult::kUnreadable;
  }
  int open = ReadDirectiveLines(stream, &g_directives, AllocOrWarn);
  fclose(stream);
  // ReadDirectiveLines answers with the section still open at the end of the file, or kNoSection
  // when every section was closed.
  if (open != kNoSection) {
    ErrorBoxRetry("[設定.env]の[%s]が終了していません", DirectiveSectionName(open));
    return DirectivesResult::kSectionOpen;
  }
  return DirectivesResult::kRead;
}

char* GetSettingString(const char* key, char* buffer, size_t size, const char* fallback) {
  // With no room, the buffer is returned untouched, not even terminated.
  if (size == 0) return buffer;
  const SettingEntry* entry = FindSetting(&g_table, key);
  strncpy(buffer, entry ? entry->value : fallback, size);
  // strncpy leaves no terminator when the value fills the buffer: with size 4, "abcdef" becomes
  // "abc".
  buffer[size - 1] = '\0';
  return buffer;
}

int GetSettingInt(const char* key, int fallback) {
  const SettingEntry* entry = FindSetting(&g_table, key);
  if (!entry) return fallback;
  return ReadDecimalInt(entry->value);
}

const DirectiveNode* FirstDirective(DirectiveSection section) {
  int index = static_cast<int>(section);
  // A section outside the table gives null, the same as a section with no directives.
  if (index < 0 || index >= kDirectiveSectionCount) return nullptr;
  return g_directives.first[index];
}

void ResetSettingsForTests() {
  FreeSettingsTable(&g_table);
  // The atexit flag is left set, so later loads do not register the release twice.
  FreeDirectiveLists(&g_directives);
  ResetAccessorCachesForTests();
}
