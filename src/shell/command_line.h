// The updater's command line: `/S [/D=FOLDER] [/LOG=FILE]`, read from the text after the
// program's name. Portable: bytes of code page 932, whose trail bytes are never a blank, a
// quotation mark or a slash, so a byte-wise scan for them is safe.
#pragma once
#include <cstddef>

#include "shell/file_names.h"

struct CommandLine {
  bool quiet;             // /S: nothing may wait for a person
  bool has_folder;        // /D=FOLDER: the game's folder instead of the registry's
  char folder[kPathSize];
  bool has_log;           // /LOG=FILE: a record of the run
  char log[kPathSize];
  char bad[64];           // the first switch not understood, cut to fit (empty when none)
};

// The first problem found; the switches after it are still read, so that /S and /LOG count
// wherever they stand.
enum class CommandLineResult {
  Ok,
  UnknownSwitch,  // a word that is no switch of ours
  MissingValue,   // /D or /LOG without "=" and a value
  TooLong,        // a folder or file name over the longest path
};

// Switches are matched without regard to letter case. /D= is the last switch: it takes the rest
// of the line, blanks included, with or without quotation marks around it. /LOG= takes one
// word, or a quoted text with blanks. `tail` may be null (no arguments).
CommandLineResult ParseCommandLine(const char* tail, CommandLine* line);
