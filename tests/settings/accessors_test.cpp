// The accessors of the settings keys: defaults, values, null for empty, and when each looks up.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/settings_reader.h"
#include "settings/settings_state.h"
#include "settings_files.h"
#include "shell/cp932.h"

namespace {

// Title that TITLEBAR serves when the file has no such key; UpdaterTitle then adds a space and the
// updater suffix to it.
constexpr char kDefaultTitle[] = "ＺＯＬＭＩＲ アプリケーション";

// Each test starts from an empty settings state, writes the bytes as a settings file and loads it;
// a load result other than 0 stops the current test through ASSERT_EQ.
void Read(const std::string& bytes) {
  ResetSettingsForTests();
  ASSERT_EQ(LoadSettings(WriteSettingsFile(bytes).c_str()), 0);
}

// Turns a null result into "<null>" so that null and text results compare as strings; the
// fallbacks in kTextAccessors use the same marker.
std::string Text(const char* result) { return result ? result : "<null>"; }

// One text accessor: its key, what it gives when the file lacks the key, and whether it looks the
// key up again on every call (true) or keeps what it read first (false).
struct TextAccessor {
  const char* key;
  const char* (*read)();
  std::string fallback;  // "<null>" for the accessors that give null when empty
  bool every_call;
};

// The four registry and INI accessors keep their first result; the other five look up on every
// call, and INSTFOL, KEYFILE and CHKREG give null when their key is absent.
const TextAccessor kTextAccessors[] = {
    {"REG_GLOBAL", REG_GLOBAL, "-", false},
    {"REG_LOCAL", REG_LOCAL, "-", false},
    {"INI_FILE", INI_FILE, "-", false},
    {"INI_SECTION", INI_SECTION, "-", false},
    {"TITLEBAR", TITLEBAR, kDefaultTitle, true},
    {"INSTTO", INSTTO, "ZOLMIR_APP", true},
    {"INSTFOL", INSTFOL, "<null>", true},
    {"KEYFILE", KEYFILE, "<null>", true},
    {"CHKREG", CHKREG, "<null>", true},
};

// Integer accessors; each gives 0 when its key is absent.
struct IntAccessor {
  const char* key;
  int (*read)();
};

const IntAccessor kIntAccessors[] = {
    {"INSTMAKEFOL", INSTMAKEFOL}, {"CHKREGVER", CHKREGVER}, {"CHKREGVERHIGH", CHKREGVERHIGH}};

// An empty file defines nothing, so every text accessor gives its fallback, every integer accessor
// 0, and the updater title is built from the default title.
TEST(Accessors, ServeTheirDefaultsForAnEmptyFile) {
  Read("");
  for (const TextAccessor& a : kTextAccessors) EXPECT_EQ(Text(a.read()), a.fallback) << a.key;
  for (const IntAccessor& a : kIntAccessors) EXPECT_EQ(a.read(), 0) << a.key;
  EXPECT_STREQ(UpdaterTitle(), "ＺＯＬＭＩＲ アプリケーション アップデータ");
}

TEST(Accessors, ServeTheFileValues) {
  std::string file;
  // Writes "KEY v_KEY" for each text key, so each value names its own key, for example "TITLEBAR
  // v_TITLEBAR".
  for (const TextAccessor& a : kTextAccessors) file += std::string(a.key) + " v_" + a.key + "\n";
  int n = 0;
  // The integer keys get 100, 101 and 102 in table order; n is reset below to replay the same
  // numbers.
  for (const IntAccessor& a : kIntAccessors) file += std::string(a.key) + " " + std::to_string(100 + n++) + "\n";
  Read(file);
  for (const TextAccessor& a : kTextAccessors) EXPECT_EQ(Text(a.read()), std::string("v_") + a.key);
  n = 0;
  for (const IntAccessor& a : kIntAccessors) EXPECT_EQ(a.read(), 100 + n++) << a.key;
  EXPECT_STREQ(UpdaterTitle(), "v_TITLEBAR アップデータ");
}

// After the first calls the table is released: "once" and cached accessors keep what they read,
// the "every call" ones look up again and find only their defaults.
TEST(Accessors, LookUpOnceOrOnEveryCall) {
  std::string file;
  for (const TextAccessor& a : kTextAccessors) file += std::string(a.key) + " v_" + a.key + "\n";
  for (const IntAccessor& a : kIntAccessors) file += std::string(a.key) + " 5\n";
  Read(file);
  // Calling every accessor once before the release lets the accessors that keep their result store
  // it.
  for (const TextAccessor& a : kTextAccessors) a.read();
  for (const IntAccessor& a : kIntAccessors) a.read();
  // Drops the loaded table, so any lookup after this finds nothing in it.
  ReleaseSettingsTable();
  for (const TextAccessor& a : kTextAccessors) {
    EXPECT_EQ(Text(a.read()), a.every_call ? a.fallback : std::string("v_") + a.key) << a.key;
  }
  // The integer accessors still give 5 because they kept the value of their first call.
  for (const IntAccessor& a : kIntAccessors) EXPECT_EQ(a.read(), 5) << a.key;
  // TITLEBAR looks up again and finds only its default, so the updater title goes back to the
  // default title plus the suffix.
  EXPECT_EQ(std::string(UpdaterTitle()), std::string(kDefaultTitle) + " アップデータ");
}

TEST(Accessors, MinusOneIsLookedUpOnEveryCall) {
  Read("INSTMAKEFOL -1\nCHKREGVER -1\nCHKREGVERHIGH -1\n");
  for (const IntAccessor& a : kIntAccessors) {
    EXPECT_EQ(a.read(), -1) << a.key;
    EXPECT_EQ(a.read(), -1) << a.key;
  }
  ReleaseSettingsTable();
  // A value of -1 is not kept: after the release each integer accessor looks up again and finds
  // only its default of 0.
  for (const IntAccessor& a : kIntAccessors) EXPECT_EQ(a.read(), 0) << a.key;
}

// Callers hold several results at once (the title beside the registry names, say): each
// accessor's text must survive calls of every other accessor.
TEST(Accessors, EachResultKeepsItsTextWhileTheOthersAreCalled) {
  std::string file;
  for (const TextAccessor& a : kTextAccessors) file += std::string(a.key) + " v_" + a.key + "\n";
  Read(file);
  std::vector<const char*> held;
  for (const TextAccessor& a : kTextAccessors) held.push_back(a.read());
  // Taken before the second round of calls so that it too must survive them.
  const char* title = UpdaterTitle();
  // Calling every accessor again and filling a buffer from TITLEBAR must leave each held pointer's
  // text unchanged.
  for (const TextAccessor& a : kTextAccessors) a.read();
  char buffer[kValueSize];
  GetSettingString("TITLEBAR", buffer, sizeof buffer, "");
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(Text(held[i]), std::string("v_") + kTextAccessors[i].key) << kTextAccessors[i].key;
  }
  EXPECT_STREQ(title, "v_TITLEBAR アップデータ");
}

TEST(Accessors, LongValueIsCutTo127Bytes) {
  std::string value(200, 'T');
  Read("TITLEBAR " + value + "\nREG_GLOBAL " + value + "\n");
  EXPECT_EQ(std::string(TITLEBAR()), value.substr(0, 127));
  EXPECT_EQ(std::string(REG_GLOBAL()), value.substr(0, 127));
  std::string title = UpdaterTitle();
  // 140 is the 127 kept bytes plus the space and the 12 bytes of the suffix.
  EXPECT_EQ(title.size(), 140u);
  EXPECT_EQ(title, value.substr(0, 127) + " アップデータ");
}

TEST(Accessors, LowerCaseKeysDoNotCount) {
  // Keys match case sensitively: "titlebar" and "keyfile" are entries of their own, so TITLEBAR
  // takes "Upper" and KEYFILE finds nothing and gives null.
  Read("titlebar lower\nkeyfile key.dat\nTITLEBAR Upper\n");
  EXPECT_STREQ(TITLEBAR(), "Upper");
  EXPECT_EQ(KEYFILE(), nullptr);
}

TEST(Accessors, ClosingLineWithCommentIsAnEntryNotASetting) {
  // The key/value reader takes "-\t// end" as key "-" with value "//"; in the TITLEBAR value the
  // bar becomes a space and the tab ends the value before the comment.
  Read("[ini]\n-\t// end\nTITLEBAR Game|Name\t// shown in the caption\n");
  char buffer[kValueSize];
  EXPECT_STREQ(GetSettingString("-", buffer, sizeof buffer, "<absent>"), "//");
  EXPECT_STREQ(TITLEBAR(), "Game Name");
  EXPECT_STREQ(UpdaterTitle(), "Game Name アップデータ");
}

}  // namespace
