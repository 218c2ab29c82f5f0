// The walk over an updater's payload that verify and extract share.
#pragma once
#include "files.h"

// Inflates every entry of the updater at `path`; into `root` when given, else only checked.
// Into a folder that already holds one of its files only with `force`.
int WalkUpdater(const fs::path& path, const fs::path* root, bool force = false);
