// What an update must carry to turn one game folder into another: the comparison of two walked
// folders, and the [delfiles_afterinst] lines added to install.env for the files that went away.
#pragma once
#include <string>
#include <vector>

#include "files.h"

enum class DiffKind { kChanged, kNew, kConfig, kNewFolder };

struct DiffItem {
  DiffKind kind;
  const TreeEntry* entry;  // an entry of the new folder
};

struct TreeDiff {
  std::vector<DiffItem> carried;       // in the new folder's walk order
  std::vector<std::string> removed;    // archive names (cp932, '\') of files only the old folder has
  std::vector<std::string> removed_shown;  // the same names for messages
  std::vector<std::string> notes;      // what the update cannot do exactly, for the maker
  std::vector<std::string> errors;     // what makes the difference impossible to ship
  const TreeEntry* settings = nullptr; // the new folder's install.env, when it has one
};

// Compares the walks of the old and the new folder: names match regardless of ASCII letter case,
// as on Windows; files match by content. Configuration files (top-level files start-up reads) are
// always carried and never removed.
TreeDiff CompareTrees(const std::vector<TreeEntry>& old_tree, const std::vector<TreeEntry>& new_tree);

// The name as Windows matches it: ASCII letters lowered, double-byte characters left alone, no
// trailing backslash.
std::string MatchKey(const TreeEntry& e);

// True when the files hold the same bytes.
bool SameContent(const fs::path& a, const fs::path& b);

// `settings` (install.env's bytes, code page 932 or UTF-8) with one [delfiles_afterinst] line per
// archive name of `removed` added: into the last such section (the one the updater keeps), or a new
// section before the line that ends the sections. Names already listed there are not repeated.
// False with `error` when a name cannot be written as such a line or the section is not closed.
bool AddDeletionLines(const std::string& settings, const std::vector<std::string>& removed, std::string* result,
                      std::string* error);

// Caps every time stamp of `entries` at SOURCE_DATE_EPOCH when it is set; false with `error` when
// its value is not a whole number of seconds.
bool CapTimeStamps(std::vector<TreeEntry>* entries, std::string* error);

// mkupdate diff's work: writes into `out` (absent or empty) what `new_root` has that one of
// `old_roots` has not, with install.env taken from `settings` (or from the new folder when empty)
// and the deletion lines of the files any of them has and NEW has not, and prints what it did.
// `large_changed`, when given, receives the number of changed files of at least `large_size`
// bytes, which pack --from could send as deltas. Gives 0 or an exit code after the message.
int WriteDiffFolder(const std::vector<fs::path>& old_roots, const fs::path& new_root, const fs::path& out,
                    const fs::path& settings, int* large_changed = nullptr, uint64_t large_size = 0);
