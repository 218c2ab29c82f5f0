// The table of install.env's keys.
#include "settings/settings_keys.h"

#include <cstring>

#include "shell/cp932.h"

namespace {

using K = SettingKind;
using R = SettingReading;
// The readme texts are read into the caller's line-sized buffers.
constexpr size_t kReadmeSize = kLineSize;

}  // namespace

// Rows must stay in SettingKeyId order, because SettingKeyOf indexes by the enumerator's value.
// Numbers have size 0 and keep their default as decimal text.
const SettingKey kSettingKeys[kSettingKeyCount] = {
    {"REG_GLOBAL", K::kText, "-", R::kReadOnce, kValueSize},
    {"REG_LOCAL", K::kText, "-", R::kReadOnce, kValueSize},
    {"INI_FILE", K::kText, "-", R::kReadOnce, kValueSize},
    {"INI_SECTION", K::kText, "-", R::kReadOnce, kValueSize},
    {"TITLEBAR", K::kText, "ＺＯＬＭＩＲ アプリケーション", R::kReadEveryCall, kValueSize},
    {"INSTTO", K::kText, "ZOLMIR_APP", R::kReadEveryCall, kValueSize},
    {"INSTFOL", K::kOptionalText, "", R::kReadEveryCall, kValueSize},
    {"KEYFILE", K::kOptionalText, "", R::kReadEveryCall, kValueSize},
    {"CHKREG", K::kOptionalText, "", R::kReadEveryCall, kValueSize},
    {"INSTREADME", K::kText, "-", R::kReadEveryCall, kReadmeSize},
    {"INSTREADMEFL", K::kText, "readme.txt", R::kReadEveryCall, kReadmeSize},
    {"INSTMAKEFOL", K::kNumber, "0", R::kReadCached, 0},
    {"CHKREGVER", K::kNumber, "0", R::kReadCached, 0},
    {"CHKREGVERHIGH", K::kNumber, "0", R::kReadCached, 0},
};

// The enum is converted straight to an index with no range check, so only the SettingKeyId values
// are valid.
const SettingKey& SettingKeyOf(SettingKeyId id) { return kSettingKeys[static_cast<int>(id)]; }

// The search is a linear, case-sensitive exact match, so "INSTREADME" never matches
// "INSTREADMEFL". The names are all distinct, so the first match is the only one.
const SettingKey* FindSettingKey(const char* name) {
  for (const SettingKey& key : kSettingKeys) {
    if (strcmp(key.name, name) == 0) return &key;
  }
  return nullptr;
}

// This is true only for names in the table; keys not in the table are not read by the updater.
bool IsSettingsKey(const char* name) { return FindSettingKey(name) != nullptr; }
