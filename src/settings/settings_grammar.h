// The grammar of install.env that the updater and the makers' tool share: a line source that gives
// the lines msvcrt's text mode gives on every system, the classifier of the section reader's lines,
// and each reader's step over one line. Readers built on these never restate a rule.
//
// Both readers see the file as pieces of at most kLineSize - 1 bytes, as fgets on a text-mode
// stream gives them: CR LF is read as LF, a lone CR stays, the byte 0x1A ends the file, and a
// longer line is read on as the next piece. Each piece carries the number of the physical line it
// belongs to, so that a reader of bytes in memory can name the maker's lines.
#pragma once
#include <cstddef>
#include <cstdio>

#include "settings/settings.h"
#include "shell/cp932.h"

// Lines of an open stream or of bytes in memory.
struct SettingsLineSource {
  FILE* stream;        // or null: `bytes` are read
  const char* bytes;
  size_t size;
  size_t at;           // bytes taken from the stream or from `bytes`
  int held;            // a byte read ahead after a CR, or -1
  bool ended;
  bool line_start;     // the next piece begins a physical line
  int line;            // 1-based physical line of the last piece given
  size_t offset;       // where the last piece given begins among the bytes taken
};

void OpenSettingsLines(SettingsLineSource* source, FILE* stream);
void OpenSettingsBytes(SettingsLineSource* source, const char* bytes, size_t size);

// The next piece into `piece` (kLineSize bytes: the piece, its LF included, then NULs to the end)
// with its length; false when the file has ended.
bool NextSettingsPiece(SettingsLineSource* source, char* piece, size_t* length);

// ---- the section reader's lines ----

constexpr int kDirectiveSectionCount = 5;
constexpr int kNoSection = -1;

enum class SectionLineKind {
  kSkip,    // empty, or "//" or ";" first
  kEnd,     // "EOF" first: no line after it is read for sections
  kClose,   // "-" first: the open section closes
  kHeader,  // a section's header first: that section opens (emptied if it was read before)
  kItem,    // any other line: an item of the open section, if one is open
};

struct SectionLine {
  SectionLineKind kind;
  int section;        // kHeader: the section it opens (a DirectiveSection value)
  const char* lead;   // the text the kind was told by ("//", "EOF", "[ini]", ...), or ""
};

// Classifies a line with its trailing blanks already dropped.
SectionLine ClassifySectionLine(const char* text);

// Name of a section without its brackets ("ini", ...).
const char* DirectiveSectionName(int section);

struct DirectiveLineReader {
  int open = kNoSection;  // the section open now
  bool ended = false;     // the end line was read
};

struct DirectiveStep {
  SectionLine line;
  size_t length;      // of the text left in the piece
  int section;        // kItem: the section the item belongs to, or kNoSection (no item)
};

// The section reader's step over one piece: drops its trailing blanks (bytes up to 0x20) in place,
// classifies it and opens, closes or ends. A reader that has ended takes no more pieces.
DirectiveStep ReadDirectivePiece(DirectiveLineReader* reader, char* piece);

// ---- the key/value reader's lines ----

constexpr int kMaxSettingPasses = 400;
constexpr size_t kMaxBlankRun = 99;

struct SettingLineReader {
  int passes = 0;
  bool ended = false;  // the end line "[EOF]" or the 400th piece was read
};

// Interprets one piece (kLineSize bytes) as the key/value reader does, turning its blank bytes into
// NUL. Gives the key and the value start, or false when it yields no entry.
bool ParseSettingLine(char* line, const char** key, const char** value);

// The key/value reader's step over one piece: true with the key and the value (a value holds at
// most `*value_room` bytes) when the piece is an entry. A reader that has ended takes no more pieces.
bool ReadSettingPiece(SettingLineReader* reader, char* piece, const char** key, const char** value,
                      size_t* value_room);
