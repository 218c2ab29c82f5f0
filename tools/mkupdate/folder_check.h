// Reads a folder about to be packed as the updater will read it and lists what would go wrong
// in front of players.
#pragma once
#include <string>
#include <vector>

#include "files.h"

// The menu dialog's client area in pixels at 96 dots per inch with the dialog font.
constexpr int kMenuClientWidth = 351;
constexpr int kMenuClientHeight = 291;
// REP_INSTALL is judged against the longest install folder the updater accepts.
constexpr size_t kLongestInstallFolder = 259;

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
  bool converted = false;       // the settings file was UTF-8 and is carried as code page 932
};

// Judges `entries` (CollectTree of the folder).
FolderCheck CheckFolder(const std::vector<TreeEntry>& entries);

// "FILE:LINE: error: text" (or "FILE: ..." without a line), warnings as errors with `strict`.
std::string FormatFinding(const Finding& finding, bool strict);
int CountErrors(const FolderCheck& check, bool strict);
// Prints the conversion note and every finding on standard output; gives CountErrors.
int PrintFindings(const FolderCheck& check, bool strict);
