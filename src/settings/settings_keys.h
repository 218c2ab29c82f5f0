// The keys of install.env: one table of their names, kinds, defaults and reading rules. The
// accessors are made from it, and the makers' tool judges keys and values by it.
#pragma once
#include <cstddef>

enum class SettingKind {
  kText,          // a text; its accessor gives the default when the key is absent
  kOptionalText,  // a text whose accessor gives null when it is empty
  kNumber,        // a decimal integer
};

// How an accessor keeps what it read.
enum class SettingReading {
  kReadOnce,       // looked up while its buffer is still empty, so in practice on the first call
  kReadEveryCall,  // looked up anew on every call
  kReadCached,     // numbers: looked up until a value other than -1 has been read
};

// Indexes of kSettingKeys, in table order (the order the makers' tool suggests keys in).
enum class SettingKeyId {
  RegGlobal, RegLocal, IniFile, IniSection, Titlebar, Instto, Instfol, Keyfile, Chkreg, Instreadme,
  Instreadmefl, Instmakefol, Chkregver, Chkregverhigh,
};
constexpr int kSettingKeyCount = 14;

struct SettingKey {
  const char* name;
  SettingKind kind;
  const char* fallback;  // the default, a number's in decimal
  SettingReading reading;
  size_t size;           // bytes of the accessor's buffer: a longer value is cut to size - 1
};

extern const SettingKey kSettingKeys[kSettingKeyCount];

const SettingKey& SettingKeyOf(SettingKeyId id);
// The table row of a key the updater reads, or null.
const SettingKey* FindSettingKey(const char* name);
bool IsSettingsKey(const char* name);
