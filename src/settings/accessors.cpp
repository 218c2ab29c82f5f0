// One accessor per settings key, made from the key table with its default, its static result
// buffer and its reading rule.
#include <cstring>

#include "settings/settings.h"
#include "settings/settings_keys.h"
#include "settings/settings_state.h"
#include "shell/cp932.h"
#include "shell/decimal.h"

namespace {

constexpr int kNotRead = -1;
constexpr size_t kTitleSize = kPathSize;  // the longest title is 140 bytes

// One line buffer per key; an empty first byte stands for "not read yet", so a value that reads as
// empty is looked up again on every call.
char g_text[kSettingKeyCount][kLineSize];
struct CachedNumber {
  int value = kNotRead;
};
CachedNumber g_number[kSettingKeyCount];
char g_updater_title[kTitleSize];

const char* Text(SettingKeyId id) {
  const SettingKey& key = SettingKeyOf(id);
  char* buffer = g_text[static_cast<int>(id)];
  // A key read every call is refreshed each time; any other key is read once into its buffer,
  // limited to key.size bytes, and then served from it.
  if (key.reading == SettingReading::kReadEveryCall || buffer[0] == '\0') {
    GetSettingString(key.name, buffer, key.size, key.fallback);
  }
  // An optional text that is empty comes back as null, so callers tell "not set" apart from a
  // value.
  if (key.kind == SettingKind::kOptionalText && buffer[0] == '\0') return nullptr;
  return buffer;
}

// -1 marks "not read yet", so a value of -1 is looked up again on every call.
int Number(SettingKeyId id) {
  const SettingKey& key = SettingKeyOf(id);
  int* cache = &g_number[static_cast<int>(id)].value;
  // The fallback is kept as text and turned into a number here, so a missing key yields, for
  // example, 0 for a fallback of "0".
  if (*cache == kNotRead) *cache = GetSettingInt(key.name, ReadDecimalInt(key.fallback));
  return *cache;
}

}  // namespace

const char* REG_GLOBAL() { return Text(SettingKeyId::RegGlobal); }
const char* REG_LOCAL() { return Text(SettingKeyId::RegLocal); }
const char* INI_FILE() { return Text(SettingKeyId::IniFile); }
const char* INI_SECTION() { return Text(SettingKeyId::IniSection); }
const char* TITLEBAR() { return Text(SettingKeyId::Titlebar); }
const char* INSTTO() { return Text(SettingKeyId::Instto); }
const char* INSTFOL() { return Text(SettingKeyId::Instfol); }
int INSTMAKEFOL() { return Number(SettingKeyId::Instmakefol); }
const char* KEYFILE() { return Text(SettingKeyId::Keyfile); }
const char* CHKREG() { return Text(SettingKeyId::Chkreg); }
int CHKREGVER() { return Number(SettingKeyId::Chkregver); }
int CHKREGVERHIGH() { return Number(SettingKeyId::Chkregverhigh); }
const char* INSTREADME() { return Text(SettingKeyId::Instreadme); }
const char* INSTREADMEFL() { return Text(SettingKeyId::Instreadmefl); }

// Formatted again on each call into the one shared buffer, so an earlier returned pointer sees the
// latest title.
const char* UpdaterTitle() {
  FormatText(g_updater_title, sizeof g_updater_title, "%s アップデータ", TITLEBAR());
  return g_updater_title;
}

// Zeroed text buffers and kNotRead numbers put every accessor back to reading the table on its
// next call.
void ResetAccessorCachesForTests() {
  memset(g_text, 0, sizeof g_text);
  for (CachedNumber& number : g_number) number.value = kNotRead;
  memset(g_updater_title, 0, sizeof g_updater_title);
}
