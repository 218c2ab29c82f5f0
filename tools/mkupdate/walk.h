// The walk over an updater's payload that verify and extract share.
#pragma once
#include "files.h"

// Inflates every entry of the updater at `path`; into `root` when given, else only checked.
// Into a folder that already holds one of its files only with `force`. A delta entry is checked
// for its structure; it is written only when `base` names the folder that holds the earlier
// version it applies to, and otherwise named and passed over.
int WalkUpdater(const fs::path& path, const fs::path* root, bool force = false, const fs::path* base = nullptr);
