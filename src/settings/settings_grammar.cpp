// The shared grammar of install.env: the text-mode line source, the section line classifier and
// the two readers' steps.
#include "settings/settings_grammar.h"

#include <cstring>
#include <initializer_list>

namespace {

// Serves both as the end-of-input value of RawByte and TextByte and as the "no byte held" mark in
// `held`, matching the header's -1.
constexpr int kNone = -1;
constexpr int kEndOfFileByte = 0x1A;
// Compared with memcmp over its five characters only, so any piece that begins "[EOF]" ends the
// key/value reading, whatever follows it.
constexpr char kEndOfSettings[] = "[EOF]";
constexpr char kEndOfDirectives[] = "EOF";

struct SectionHeader {
  const char* header;
  const char* name;
};
// Indexed by DirectiveSection.
constexpr SectionHeader kSectionHeaders[kDirectiveSectionCount] = {
    {"[delfiles]", "delfiles"},
    {"[delfiles_user]", "delfiles_user"},
    {"[ini]", "ini"},
    {"[reg]", "reg"},
    {"[delfiles_afterinst]", "delfiles_afterinst"},
};

// The unsigned cast keeps bytes 0x80 and above (lead and trail bytes of double-byte characters)
// from counting as blank, while NUL, LF, CR, tab and space all do.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool BeginsWith(const char* line, const char* prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

// `at` is counted for a stream too, so a piece's offset means the same whether the file comes from
// a stream or from bytes in memory.
int RawByte(SettingsLineSource* source) {
  if (source->stream) {
    int c = getc(source->stream);
    if (c == EOF) return kNone;
    ++source->at;
    return c;
  }
  if (source->at >= source->size) return kNone;
  return static_cast<unsigned char>(source->bytes[source->at++]);
}

// One byte as msvcrt's text mode gives it, or kNone at the end.
int TextByte(SettingsLineSource* source) {
  if (source->ended) return kNone;
  int c = source->held;
  source->held = kNone;
  if (c == kNone) c = RawByte(source);
  if (c == kNone || c == kEndOfFileByte) {
    source->ended = true;
    return kNone;
  }
  // A CR followed by LF gives one LF; any other byte after it is held for the next call. For
  // example, "a\r\rb" gives 'a', CR, CR, 'b'.
  if (c != '\r') return c;
  int next = RawByte(source);
  if (next == '\n') return '\n';
  source->held = next;
  return c;
}

}  // namespace

void OpenSettingsLines(SettingsLineSource* source, FILE* stream) {
  *source = SettingsLineSource{stream, nullptr, 0, 0, kNone, false, true, 0, 0};
}

void OpenSettingsBytes(SettingsLineSource* source, const char* bytes, size_t size) {
  *source = SettingsLineSource{nullptr, bytes, size, 0, kNone, false, true, 0, 0};
}

bool NextSettingsPiece(SettingsLineSource* source, char* piece, size_t* length) {
  memset(piece, 0, kLineSize);
  // A held byte is already counted in `at` but not yet given, so the piece begins one byte
  // earlier.
  size_t begin = source->at - (source->held != kNone ? 1 : 0);
  size_t count = 0;
  // At most kLineSize - 1 bytes are taken, so the NUL left by memset always ends the piece.
  while (count < kLineSize - 1) {
    int c = TextByte(source);
    if (c == kNone) break;
    piece[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (count == 0) return false;
  if (source->line_start) ++source->line;
  source->line_start = piece[count - 1] == '\n';
  source->offset = begin;
  *length = count;
  return true;
}

SectionLine ClassifySectionLine(const char* text) {
  if (text[0] == '\0') return {SectionLineKind::kSkip, kNoSection, ""};
  for (const char* comment : {"//", ";"}) {
    if (BeginsWith(text, comment)) return {SectionLineKind::kSkip, kNoSection, comment};
  }
  // "EOF" is tested before "-" and the headers, and only as a prefix, so "EOFX" also ends the
  // reading.
  if (BeginsWith(text, kEndOfDirectives)) return {SectionLineKind::kEnd, kNoSection, kEndOfDirectives};
  if (text[0] == '-') return {SectionLineKind::kClose, kNoSection, "-"};
  // Headers are matched as prefixes, so "[ini] note" still opens ini.
  for (int section = 0; section < kDirectiveSectionCount; ++section) {
    const char* header = kSectionHeaders[section].header;
    if (BeginsWith(text, header)) return {SectionLineKind::kHeader, section, header};
  }
  return {SectionLineKind::kItem, kNoSection, ""};
}

const char* DirectiveSectionName(int section) {
  if (section < 0 || section >= kDirectiveSectionCount) return "";
  return kSectionHeaders[section].name;
}

DirectiveStep ReadDirectivePiece(DirectiveLineReader* reader, char* piece) {
  size_t length = strnlen(piece, kLineSize);
  while (length > 0 && IsBlank(piece[length - 1])) piece[--length] = '\0';
  // The LF is a blank, so it is dropped before classifying. A line of only blanks becomes empty
  // and is skipped.
  DirectiveStep step{ClassifySectionLine(piece), length, kNoSection};
  switch (step.line.kind) {
    case SectionLineKind::kEnd:
      reader->ended = true;
      break;
    case SectionLineKind::kClose:
      reader->open = kNoSection;
      break;
    case SectionLineKind::kHeader:
      reader->open = step.line.section;
      break;
    // An item read while no section is open keeps kNoSection and is not stored.
    case SectionLineKind::kItem:
      step.section = reader->open;
      break;
    case SectionLineKind::kSkip:
      break;
  }
  return step;
}

bool ParseSettingLine(char* line, const char** key, const char** value) {
  // A NUL first also counts as blank, so an empty piece is no entry.
  if (IsBlank(line[0]) || line[0] == '/') return false;
  // Every blank in the whole buffer, including the LF and the padding, becomes NUL, so the key and
  // the value each end at their first blank.
  for (size_t i = 0; i < kLineSize; ++i) {
    if (IsBlank(line[i])) line[i] = '\0';
  }
  size_t key_end = strnlen(line, kLineSize);
  size_t start = key_end + 1;
  // Example: for "KEY   VAL", key_end is 3, positions 4 and 5 are NUL and 'V' at 6 is found. A
  // value may follow at most 99 blank bytes.
  size_t limit = key_end + kMaxBlankRun;  // last position a value may begin at
  if (limit > kLineSize - 1) limit = kLineSize - 1;
  for (size_t i = start; i <= limit; ++i) {
    if (line[i] != '\0') {
      *key = line;
      *value = line + i;
      return true;
    }
  }
  return false;
}

bool ReadSettingPiece(SettingLineReader* reader, char* piece, const char** key, const char** value,
                      size_t* value_room) {
  if (reader->ended) return false;
  // Every piece counts, comments included. The 400th piece is still read, and reading ends after
  // it.
  if (++reader->passes >= kMaxSettingPasses) reader->ended = true;
  if (memcmp(piece, kEndOfSettings, sizeof kEndOfSettings - 1) == 0) {
    reader->ended = true;
    return false;
  }
  if (!ParseSettingLine(piece, key, value)) return false;
  *value_room = kLineSize - static_cast<size_t>(*value - piece);
  return true;
}
