// The name of the lock one updater holds on a game folder: the same for every spelling of the
// folder (letter case, slashes, a trailing backslash), short enough for any kernel object name.
#pragma once
#include <cstddef>

constexpr char kFolderLockPrefix[] = "ZolmirUpdataFolder.";
// The prefix, sixteen hex digits and the NUL.
constexpr size_t kFolderLockNameSize = sizeof kFolderLockPrefix + 16;

// The lock's name for a full folder path into `name` (kFolderLockNameSize bytes or more): false
// when it does not fit.
bool MakeFolderLockName(char* name, size_t size, const char* folder);
