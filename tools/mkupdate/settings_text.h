// install.env as a maker's editor saved it, turned into the bytes the updater is to read: code
// page 932 with CR LF or LF line ends. UTF-8 and UTF-16 with a byte order mark are converted, lone
// CR line ends become CR LF; what no conversion can save is named by its line. Line ends are kept
// one for one, so a line number of the converted bytes is the maker's line number.
#pragma once
#include <string>
#include <vector>

enum class SettingsEncoding { kCp932, kUtf8, kUtf16Le, kUtf16Be };

struct SettingsText {
  SettingsEncoding encoding = SettingsEncoding::kCp932;
  bool recoded = false;       // the bytes were converted from `encoding` to code page 932
  bool cr_line_ends = false;  // the file ended lines with a CR alone; they are carried as CR LF
  std::string bytes;          // what the updater is to read
  int error_line = 0;         // with `error`: the maker's line, or 0 for the whole file
  std::string error;          // why the file cannot be carried; empty when it can
};

// `keep_utf8`: a UTF-8 file stays UTF-8 (its line ends are still mended), for a writer that gives
// the maker's file back in its own encoding.
SettingsText ConvertSettingsText(const std::string& raw, bool keep_utf8);

// One note per conversion made, each saying what became of the file `where` ("in the payload").
std::vector<std::string> ConversionNotes(const SettingsText& text, const std::string& where);

// The 1-based line of byte `at`, counting line ends as editors show them: LF, CR LF or a CR alone.
int MakerLineAt(const std::string& text, size_t at);
