// Reading `/S [/D=FOLDER] [/LOG=FILE]` from the command line's tail.
#include "shell/command_line.h"

#include <cstring>


namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when `text` begins with the ASCII `name`, letter case aside.
bool StartsWithName(const char* text, const char* name) {
  for (; *name; ++name, ++text) {
    if (Upper(*text) != *name) return false;
  }
  return true;
}

const char* SkipBlanks(const char* text) {
  while (IsBlank(*text)) ++text;
  return text;
}

const char* EndOfWord(const char* text) {
  while (*text && !IsBlank(*text)) ++text;
  return text;
}

// Copies [begin, end) into a path buffer: false when it does not fit.
bool CopyValue(char* out, size_t size, const char* begin, const char* end) {
  const size_t length = static_cast<size_t>(end - begin);
  if (length >= size) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, begin, length);
  out[length] = '\0';
  return true;
}

void Note(CommandLineResult* first, CommandLineResult found) {
  if (*first == CommandLineResult::Ok) *first = found;
}

void NoteBad(CommandLine* line, CommandLineResult* first, CommandLineResult found, const char* begin,
             const char* end) {
  if (*first == CommandLineResult::Ok) {
    const size_t room = sizeof line->bad - 1;
    const size_t length = static_cast<size_t>(end - begin) < room ? static_cast<size_t>(end - begin) : room;
    memcpy(line->bad, begin, length);
    line->bad[length] = '\0';
  }
  Note(first, found);
}

// The rest of the line as the folder: blanks around it dropped, then one pair of quotation
// marks (a closing one may be missing, as a launcher that cut the line leaves it).
CommandLineResult ReadFolder(const char* value, CommandLine* line) {
  const char* begin = SkipBlanks(value);
  const char* end = begin + strlen(begin);
  while (end > begin && IsBlank(end[-1])) --end;
  if (begin < end && *begin == '"') {
    ++begin;
    if (end > begin && end[-1] == '"') --end;
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
  }
  if (begin == end) return CommandLineResult::MissingValue;
  if (!CopyValue(line->folder, sizeof line->folder, begin, end)) return CommandLineResult::TooLong;
  line->has_folder = true;
  return CommandLineResult::Ok;
}

// One word, or a quoted text: the value of /LOG=. `*next` is where reading goes on.
CommandLineResult ReadLog(const char* value, CommandLine* line, const char** next) {
  const char* begin = value;
  const char* end;
  if (*begin == '"') {
    ++begin;
    const char* quote = strchr(begin, '"');
    end = quote ? quote : begin + strlen(begin);
    *next = quote ? quote + 1 : end;
  } else {
    end = EndOfWord(begin);
    *next = end;
  }
  if (begin == end) return CommandLineResult::MissingValue;
  if (!CopyValue(line->log, sizeof line->log, begin, end)) return CommandLineResult::TooLong;
  line->has_log = true;
  return CommandLineResult::Ok;
}

}  // namespace

CommandLineResult ParseCommandLine(const char* tail, CommandLine* line) {
  memset(line, 0, sizeof *line);
  CommandLineResult first = CommandLineResult::Ok;
  const char* at = SkipBlanks(tail ? tail : "");
  while (*at) {
    const char* word_end = EndOfWord(at);
    if (*at != '/') {
      NoteBad(line, &first, CommandLineResult::UnknownSwitch, at, word_end);
      at = SkipBlanks(word_end);
      continue;
    }
    const char* name = at + 1;
    if (StartsWithName(name, "D=")) {
      CommandLineResult read = ReadFolder(name + 2, line);
      if (read != CommandLineResult::Ok) NoteBad(line, &first, read, at, word_end);
      break;
    }
    if (StartsWithName(name, "LOG=")) {
      const char* next = word_end;
      CommandLineResult read = ReadLog(name + 4, line, &next);
      if (read != CommandLineResult::Ok) NoteBad(line, &first, read, at, next);
      at = SkipBlanks(next);
      continue;
    }
    if (name + 1 == word_end && Upper(*name) == 'S') {
      line->quiet = true;
    } else if ((name + 1 == word_end && Upper(*name) == 'D') || (name + 3 == word_end && StartsWithName(name, "LOG"))) {
      NoteBad(line, &first, CommandLineResult::MissingValue, at, word_end);
    } else {
      NoteBad(line, &first, CommandLineResult::UnknownSwitch, at, word_end);
    }
    at = SkipBlanks(word_end);
  }
  return first;
}
