// Renaming a file within the game folder to a name nothing has yet.
#pragma once

// Renames `from` to `to` (full paths in the same folder) only when `to` is free: true, or false
// with nothing moved.
bool RenameToFreeName(const char* from, const char* to);

// The same through a handle of the file itself, where the system has the call (Vista on) and
// `to` is a drive-letter path; false with nothing moved otherwise. RenameToFreeName tries this
// first.
bool RenameThroughFileHandle(const char* from, const char* to);
