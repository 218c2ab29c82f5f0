// Renaming a file within the game folder to a name nothing has yet.
#pragma once

// Renames `from` to `to` (full paths in the same folder) only when `to` is free: true, or false
// with nothing moved.
bool RenameToFreeName(const char* from, const char* to);

// The same through a handle of the file itself, where the system has the call (Vista on) and
// `to` is a drive-letter path; false with nothing moved otherwise. RenameToFreeName tries this
// first. `replace`: `to` may be taken, and is then replaced in one step.
bool RenameThroughFileHandle(const char* from, const char* to, bool replace = false);

// Renames `from` over the existing file `to` in one step: true, or false with nothing moved.
// Replacing a name that exists never looks a missing name up (under Wine, a scan of its folder).
bool RenameOverExisting(const char* from, const char* to);
