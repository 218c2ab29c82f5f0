// Reads a folder about to be packed as the updater will read it and lists what would go wrong
// in front of players.
#pragma once
#include <string>
#include <vector>

#include "files.h"
#include "settings/settings_grammar.h"
#include "shell/file_names.h"

// The menu dialog's client area in pixels at 96 dots per inch with the dialog font.
constexpr int kMenuClientWidth = 351;
constexpr int kMenuClientHeight = 291;
// REP_INSTALL is judged against the longest install folder the updater accepts: the path limit.
constexpr size_t kLongestInstallFolder = kPathLimit;

// An entry the key/value reader takes, its value as written (a "|" not yet a space).
struct KeyLine {
  std::string key;
  std::string value;
  int line;
  bool structure;  // the section reader took the line for its own (a header, a closing line, an item, a comment)
  std::string rest;  // what follows the value on its line, as written (the updater ignores it)
};

// An item of a section, as the section reader stores it.
struct DirectiveItem {
  std::string text;
  int line;
};

struct SettingsScan {
  std::vector<KeyLine> keys;                 // in file order; the first of a key wins
  std::vector<DirectiveItem> items[kDirectiveSectionCount];
  int header_line[kDirectiveSectionCount] = {0, 0, 0, 0, 0};
  int open_section = kNoSection;
  std::vector<std::pair<int, size_t>> long_lines;  // lines longer than a piece: number, bytes
};

// What the updater's two readers make of install.env's bytes (code page 932), read through the
// updater's own line source and reader steps, with the maker's line numbers.
SettingsScan ScanSettings(const std::string& bytes);

struct Finding {
  std::string file;  // as shown: "install.env", "insttscr.rct", a path below the folder
  int line;          // 1-based, or 0 for findings about a whole file
  bool error;
  std::string text;
};

struct FolderCheck {
  std::vector<Finding> findings;
  bool has_settings = false;
  std::string settings_name;    // the archive name of the settings file
  std::string settings_bytes;   // what the payload is to carry (converted when needed)
  bool converted = false;       // the settings file is carried otherwise than as it was saved
  std::vector<std::string> notes;  // what the conversion did, one line each
};

// Judges `entries` (CollectTree of the folder).
FolderCheck CheckFolder(const std::vector<TreeEntry>& entries);

// "FILE:LINE: error: text" (or "FILE: ..." without a line), warnings as errors with `strict`.
std::string FormatFinding(const Finding& finding, bool strict);
int CountErrors(const FolderCheck& check, bool strict);
// Prints the conversion note and every finding on standard output; gives CountErrors.
int PrintFindings(const FolderCheck& check, bool strict);
