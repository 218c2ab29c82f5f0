// Which running programs hold a file: named, never ended, so the player knows what to close.
#pragma once
#include <cstddef>

// The most programs a notice names.
constexpr int kMostHolders = 3;

// Names the programs holding `path` by their executable's file name (cp932, such as game.exe),
// up to kMostHolders joined by "、", into `names` (`size` bytes). The Restart Manager answers
// first; when it names nobody (it is stubs under Wine), the running programs whose executable
// lies inside `folder` stand in, except this updater and the program that started it. Returns
// how many names were written; 0 leaves `names` empty.
int FindFileHolders(const char* path, const char* folder, char* names, size_t size);
