// What a pack leaves out of a folder: the files Windows and macOS leave in folders by themselves,
// and the pack's own output (or another run's temporary of it) when it lies inside the folder.
#pragma once
#include <string>
#include <vector>

#include "files.h"

// Thumbs.db, desktop.ini and .DS_Store, in any letter case.
bool IsLitterName(const std::string& leaf);

// Removes the litter files from `entries`; gives the shown names of those it removed.
std::vector<std::string> LeaveOutLitter(std::vector<TreeEntry>* entries);
// Removes `out` and the temporaries of runs writing it from `entries` (the walk of `root`);
// gives the shown names of those it removed.
std::vector<std::string> LeaveOutOutput(std::vector<TreeEntry>* entries, const fs::path& root, const fs::path& out);
