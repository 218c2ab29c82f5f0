// The checks of a folder about to be packed. The settings file goes through the updater's own
// line parser and section reader, names through the archive's name rules, the picture through
// the RCT decoder; line numbers come from walking the same lines alongside.
#include "folder_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "image/rct.h"
#include "payload/archive.h"
#include "settings/settings_reader.h"
#include "shell/cp932.h"
#include "tool.h"
#include "update/directives.h"

namespace {

constexpr char kSettingsName[] = "install.env";
constexpr char kPictureName[] = "insttscr.rct";
constexpr char kDefaultReadme[] = "readme.txt";
constexpr size_t kReadBound = kLineSize - 1;     // bytes one line read takes, line end included
constexpr size_t kLongestValue = kValueSize - 1;
constexpr size_t kLongestLine = kLineSize - 1;
constexpr size_t kMaxSuggestDistance = 3;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

const char* const kTextKeys[] = {"REG_GLOBAL", "REG_LOCAL", "INI_FILE",   "INI_SECTION",
                                 "TITLEBAR",   "INSTTO",    "INSTFOL",    "KEYFILE",
                                 "CHKREG",     "INSTREADME", "INSTREADMEFL"};
const char* const kNumberKeys[] = {"INSTMAKEFOL", "CHKREGVER", "CHKREGVERHIGH"};
const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

struct KeyLine {
  std::string key;
  std::string value;
  int line;
  bool structure;  // the line is a section header, a closing line, an item or a ";" comment
};

struct DirectiveItem {
  std::string text;
  int line;
};

struct SettingsScan {
  std::vector<KeyLine> keys;                 // in file order; the first of a key wins
  std::vector<DirectiveItem> items[kDirectiveSectionCount];
  int header_line[kDirectiveSectionCount] = {0, 0, 0, 0, 0};
  int open_section = kNoSection;
  std::vector<std::pair<int, size_t>> long_lines;
};

std::string Lower(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  LowerMb(buffer.data());
  return buffer.data();
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool BeginsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// The physical lines as the updater's text-mode reading gives them: CR LF becomes LF.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line + (end == std::string::npos ? "" : "\n"));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Both readers take one line in pieces of at most 511 bytes, the line end included.
std::vector<std::string> Pieces(const std::string& line) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < line.size(); at += kReadBound) pieces.push_back(line.substr(at, kReadBound));
  return pieces;
}

size_t ContentLength(const std::string& line) {
  return line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
}

SettingsScan ScanSettings(const std::string& bytes) {
  SettingsScan scan;
  std::vector<std::string> lines = SplitLines(bytes);
  int passes = 0;
  bool keys_done = false;
  bool directives_done = false;
  for (size_t index = 0; index < lines.size(); ++index) {
    int number = static_cast<int>(index) + 1;
    size_t length = ContentLength(lines[index]);
    if (length > kLongestLine) scan.long_lines.emplace_back(number, length);
    bool structure = false;
    for (const std::string& piece : Pieces(lines[index])) {
      // The section reader: trailing bytes of 0x20 and below go, the rules in their order.
      std::string text = piece;
      while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
      if (!directives_done && !text.empty() && !BeginsWith(text, "//")) {
        structure = true;
        int header = kNoSection;
        for (int s = 0; s < kDirectiveSectionCount; ++s) {
          if (BeginsWith(text, ("[" + std::string(DirectiveSectionName(s)) + "]").c_str())) {
            header = s;
            break;
          }
        }
        if (text[0] == ';') {
        } else if (BeginsWith(text, "EOF")) {
          directives_done = true;
        } else if (text[0] == '-') {
          scan.open_section = kNoSection;
        } else if (header != kNoSection) {
          scan.items[header].clear();
          scan.header_line[header] = number;
          scan.open_section = header;
        } else if (scan.open_section != kNoSection) {
          scan.items[scan.open_section].push_back({text, number});
        } else {
          structure = false;
        }
      }
      // The key/value reader, through its own line parser.
      if (keys_done) continue;
      if (++passes > kMaxSettingPasses || BeginsWith(piece, "[EOF]")) {
        keys_done = true;
        continue;
      }
      char buffer[kLineSize] = {};
      memcpy(buffer, piece.data(), piece.size());
      const char* key = nullptr;
      const char* value = nullptr;
      if (ParseSettingLine(buffer, &key, &value)) {
        size_t room = kLineSize - static_cast<size_t>(value - buffer);
        scan.keys.push_back({key, std::string(value, strnlen(value, room)), number, false});
      }
    }
    for (KeyLine& k : scan.keys) {
      if (k.line == number) k.structure = structure;
    }
  }
  return scan;
}

// The open section as the updater's own section reader leaves it.
int ReadOpenSection(const std::string& bytes, int fallback) {
  FILE* stream = tmpfile();
  if (!stream) return fallback;
  int open = fallback;
  if (fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && fseek(stream, 0, SEEK_SET) == 0) {
    DirectiveLists lists{};
    open = ReadDirectiveLines(stream, &lists, malloc);
    FreeDirectiveLists(&lists);
  }
  fclose(stream);
  return open;
}

const KeyLine* FirstKey(const SettingsScan& scan, const char* key) {
  for (const KeyLine& k : scan.keys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string ClosestKey(const std::string& key) {
  std::string best;
  size_t best_distance = kMaxSuggestDistance + 1;
  auto consider = [&](const char* known) {
    size_t d = Distance(Upper(key), known);
    if (d < best_distance) {
      best_distance = d;
      best = known;
    }
  };
  for (const char* k : kTextKeys) consider(k);
  for (const char* k : kNumberKeys) consider(k);
  return best;
}

bool IsKnownKey(const std::string& key) {
  for (const char* k : kTextKeys) {
    if (key == k) return true;
  }
  for (const char* k : kNumberKeys) {
    if (key == k) return true;
  }
  return false;
}

// Why Windows refuses a name component (cp932), or empty when it takes it.
std::string RefusedBecause(const std::string& leaf) {
  for (size_t i = 0; i < leaf.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(leaf[i]);
    if (IsLeadByte(byte) && i + 1 < leaf.size()) {
      ++i;
      continue;
    }
    if (byte < 0x20) return "it holds a control byte";
    if (strchr("<>:\"|?*", byte)) return std::string("it holds ") + static_cast<char>(byte);
  }
  if (!leaf.empty() && leaf.back() == '.') return "it ends in a dot";
  if (!leaf.empty() && leaf.back() == ' ') return "it ends in a space";
  std::string base = Upper(leaf.substr(0, leaf.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : kDeviceNames) {
    if (base == device) return std::string(device) + " is a device name";
  }
  return "";
}

std::string Quoted(const std::string& cp932) { return "\"" + ShowArchiveName(cp932) + "\""; }

struct Checker {
  const std::vector<TreeEntry>& entries;
  FolderCheck result;

  void Add(const std::string& file, int line, bool error, const std::string& text) {
    result.findings.push_back({file, line, error, text});
  }
  void Settings(int line, bool error, const std::string& text) { Add(kSettingsName, line, error, text); }

  const TreeEntry* TopLevelFile(const std::string& name) const {
    for (const TreeEntry& e : entries) {
      if (!e.folder && e.convertible && Lower(e.name) == Lower(name)) return &e;
    }
    return nullptr;
  }

  void CheckNames() {
    std::map<std::string, const TreeEntry*> seen;
    for (const TreeEntry& e : entries) {
      if (!e.convertible) {
        Add(e.shown, 0, true, "the name cannot be written in code page 932, which the archive uses");
        continue;
      }
      std::string why = RefusedBecause(e.leaf);
      if (!e.regular && why.empty()) Add(e.shown, 0, true, "cannot be read, or is neither a file nor a folder");
      if (e.name.size() + 1 > kMaxNameLength) {
        Add(e.shown, 0, true, "the name in the archive would be " + std::to_string(e.name.size()) +
                                  " bytes; the updater takes " + std::to_string(kMaxNameLength - 1) + " at most");
      }
      if (!why.empty()) Add(e.shown, 0, true, "Windows refuses the name (" + why + ")");
      auto [it, fresh] = seen.emplace(Lower(e.name), &e);
      if (!fresh) {
        Add(e.shown, 0, true, "Windows takes it for the same file as " + it->second->shown +
                                  " (the names differ only in letter case)");
      }
    }
  }

  // Settings bytes as the payload will carry them: UTF-8 becomes code page 932. Nearly any
  // byte string is valid code page 932 (short UTF-8 texts such as the name ゾル included),
  // while code page 932 text with Japanese in it is almost never valid UTF-8: so valid UTF-8
  // with a byte above 0x7F is taken for UTF-8.
  bool Decode(const std::string& raw) {
    bool bom = raw.compare(0, 3, kUtf8Bom) == 0;
    bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!bom && (ascii || !IsValidUtf8(raw))) {
      result.settings_bytes = raw;
      return true;
    }
    std::string text = bom ? raw.substr(3) : raw;
    if (Utf8ToCp932(text, &result.settings_bytes)) {
      result.converted = true;
      return true;
    }
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string ignored;
      if (Utf8ToCp932(lines[i], &ignored)) continue;
      for (size_t at = 0; at < lines[i].size();) {
        size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(lines[i][at]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        std::string character = lines[i].substr(at, length);
        if (!Utf8ToCp932(character, &ignored)) {
          Settings(static_cast<int>(i) + 1, true,
                   "code page 932 has no character \"" + character + "\"; the updater reads this file in code page 932");
          return false;
        }
        at += length;
      }
    }
    Settings(0, true, "cannot be converted from UTF-8 to code page 932");
    return false;
  }

  void CheckSettings() {
    const TreeEntry* file = TopLevelFile(kSettingsName);
    if (!file) {
      Settings(0, true, "missing: the updater cannot start without it (mkupdate init DIR writes a starter)");
      return;
    }
    result.has_settings = true;
    result.settings_name = file->name;
    std::string raw;
    if (!ReadWholeFile(file->local, &raw)) {
      Settings(0, true, "cannot be read");
      return;
    }
    if (!Decode(raw)) return;
    const std::string& bytes = result.settings_bytes;
    SettingsScan scan = ScanSettings(bytes);

    for (const auto& [line, length] : scan.long_lines) {
      Settings(line, true, "the line is " + std::to_string(length) + " bytes; the updater reads " +
                               std::to_string(kLongestLine) + " at most and takes the rest for a line of its own");
    }
    int open = ReadOpenSection(bytes, scan.open_section);
    if (open != kNoSection) {
      Settings(scan.header_line[open], true,
               std::string("section [") + DirectiveSectionName(open) +
                   "] is not closed; the updater stops at start-up (end it with a line \"-\")");
    }
    std::map<std::string, bool> reported;
    for (const KeyLine& k : scan.keys) {
      bool first = reported.emplace(k.key, true).second;
      if (IsKnownKey(k.key)) {
        bool text_key = std::find_if(std::begin(kTextKeys), std::end(kTextKeys),
                                     [&](const char* t) { return k.key == t; }) != std::end(kTextKeys);
        if (first && text_key && k.value.size() > kLongestValue) {
          Settings(k.line, true, "the value of " + k.key + " is " + std::to_string(k.value.size()) +
                                     " bytes; the updater keeps only the first " + std::to_string(kLongestValue));
        }
      } else if (!k.structure && first) {
        std::string closest = ClosestKey(k.key);
        Settings(k.line, false, "no setting is named " + ShowArchiveName(k.key) +
                                    (closest.empty() ? "; the updater never reads it" : "; did you mean " + closest + "?"));
      }
    }
    CheckVersionRange(scan);
    CheckReadme(scan);
    CheckDirectives(scan);
  }

  void CheckVersionRange(const SettingsScan& scan) {
    const KeyLine* reg = FirstKey(scan, "CHKREG");
    const KeyLine* low = FirstKey(scan, "CHKREGVER");
    const KeyLine* high = FirstKey(scan, "CHKREGVERHIGH");
    if (reg && !high) {
      Settings(reg->line, false,
               "CHKREG is set but CHKREGVERHIGH is not: the highest version taken is then 0, so every "
               "installed version of 1 or more is refused");
    }
    if (low && high && atoi(low->value.c_str()) > atoi(high->value.c_str())) {
      Settings(high->line, true, "CHKREGVER " + std::to_string(atoi(low->value.c_str())) + " is above CHKREGVERHIGH " +
                                     std::to_string(atoi(high->value.c_str())) + ": every installed version is refused");
    }
  }

  void CheckReadme(const SettingsScan& scan) {
    const KeyLine* readme = FirstKey(scan, "INSTREADME");
    if (!readme || readme->value.empty() || readme->value[0] == '-') return;
    const KeyLine* name_line = FirstKey(scan, "INSTREADMEFL");
    std::string name = name_line ? name_line->value : kDefaultReadme;
    if (name.size() > kLongestValue) name.resize(kLongestValue);
    for (char& c : name) {
      if (c == '|') c = ' ';
    }
    int line = name_line ? name_line->line : readme->line;
    std::string shown = ShowArchiveName(name);
    std::string setting = name_line ? "INSTREADMEFL names " : "INSTREADMEFL is not set, so the readme is ";
    if (!TopLevelFile(name)) {
      Settings(line, true, "INSTREADME is set but " + setting + shown + ", which is not in the folder");
    } else if (!IsConfigName(name.c_str())) {
      Settings(line, true, "INSTREADME is set but " + setting + shown +
                               ", which start-up does not extract (only top-level files whose names hold .txt)");
    }
  }

  void CheckDirectives(const SettingsScan& scan) {
    int reg = static_cast<int>(DirectiveSection::Reg);
    const KeyLine* global = FirstKey(scan, "REG_GLOBAL");
    std::string global_value = global ? global->value : "-";
    if (!scan.items[reg].empty() && !global_value.empty() && global_value[0] == '-') {
      Settings(scan.header_line[reg], false,
               "the [reg] lines are never written while REG_GLOBAL starts with \"-\"" +
                   std::string(global ? "" : " (its default)"));
    }
    for (int section : {static_cast<int>(DirectiveSection::Ini), reg}) {
      for (const DirectiveItem& item : scan.items[section]) {
        if (!FindTextMb(item.text.c_str(), "REP_INSTALL")) continue;
        SetInstallFolderRecord("");
        const char* text = section == reg ? SubstituteRegTokens(UnescapeBackslashes(item.text.c_str()))
                                          : SubstituteIniTokens(item.text.c_str());
        size_t grown = (text ? strlen(text) : item.text.size()) + kLongestInstallFolder;
        if (grown > kLongestLine) {
          Settings(item.line, true,
                   "with REP_INSTALL replaced by an install folder of " + std::to_string(kLongestInstallFolder) +
                       " bytes (the longest the updater takes) the line grows to " + std::to_string(grown) +
                       " bytes; the updater holds " + std::to_string(kLongestLine) + " and drops the line");
        }
      }
    }
    SetInstallFolderRecord(nullptr);
    for (const DirectiveItem& item : scan.items[static_cast<int>(DirectiveSection::DelfilesAfterinst)]) {
      if (!IsSafeEntryName(item.text.c_str(), item.text.size() + 1, 1)) {
        Settings(item.line, true, "the [delfiles_afterinst] line " + Quoted(item.text) + " leaves the install folder");
      }
    }
  }

  void CheckPicture() {
    const TreeEntry* file = TopLevelFile(kPictureName);
    if (!file) {
      Add(kPictureName, 0, true, "missing: the menu reads its picture from it at start-up (mkupdate picture makes one)");
      return;
    }
    std::string bytes;
    if (!ReadWholeFile(file->local, &bytes)) {
      Add(kPictureName, 0, true, "cannot be read");
      return;
    }
    RctPicture picture;
    RctFileResult decoded = DecodeRctFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture);
    int width = static_cast<int>(picture.header.width);
    int height = static_cast<int>(picture.header.height);
    FreeRctPicture(&picture);
    if (decoded != RctFileResult::Ok) {
      Add(kPictureName, 0, true,
          "the updater cannot decode the picture (" + std::string(DescribeRctFileResult(decoded)) + ")");
      return;
    }
    // The origin comes from the client height on both axes (x = (H - w) / 2, y = (H - h) / 2).
    int x = (kMenuClientHeight - width) / 2;
    int y = (kMenuClientHeight - height) / 2;
    int shown_width = std::min(kMenuClientWidth, x + width) - std::max(0, x);
    int shown_height = std::min(kMenuClientHeight, y + height) - std::max(0, y);
    if (shown_width < width || shown_height < height) {
      Add(kPictureName, 0, false,
          "the picture is " + std::to_string(width) + "x" + std::to_string(height) + " pixels; the menu centres it on " +
              std::to_string(kMenuClientHeight) + "x" + std::to_string(kMenuClientHeight) + " in a client area of " +
              std::to_string(kMenuClientWidth) + "x" + std::to_string(kMenuClientHeight) + " and shows only " +
              std::to_string(std::max(0, shown_width)) + "x" + std::to_string(std::max(0, shown_height)) + " of it");
    }
  }

};

}  // namespace

FolderCheck CheckFolder(const std::vector<TreeEntry>& entries) {
  Checker checker{entries, {}};
  checker.CheckNames();
  size_t settings_start = checker.result.findings.size();
  checker.CheckSettings();
  std::stable_sort(checker.result.findings.begin() + static_cast<std::ptrdiff_t>(settings_start),
                   checker.result.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  checker.CheckPicture();
  return checker.result;
}

std::string FormatFinding(const Finding& finding, bool strict) {
  std::string where = finding.file + (finding.line > 0 ? ":" + std::to_string(finding.line) : "");
  return where + ": " + (finding.error || strict ? "error" : "warning") + ": " + finding.text;
}

int CountErrors(const FolderCheck& check, bool strict) {
  int errors = 0;
  for (const Finding& f : check.findings) errors += f.error || strict;
  return errors;
}

int PrintFindings(const FolderCheck& check, bool strict) {
  if (check.converted && !IsQuiet()) {
    Say("install.env: converted from UTF-8 to code page 932 in the payload");
  }
  for (const Finding& f : check.findings) {
    if (f.error || strict || !IsQuiet()) Say(FormatFinding(f, strict));
  }
  return CountErrors(check, strict);
}

bool IsSettingsKey(const std::string& key) {
  auto same = [&](const char* k) { return key == k; };
  return std::any_of(std::begin(kTextKeys), std::end(kTextKeys), same) ||
         std::any_of(std::begin(kNumberKeys), std::end(kNumberKeys), same);
}
