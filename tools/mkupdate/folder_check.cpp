// The checks of a folder about to be packed. The settings file is read line by line through the
// updater's own grammar (its line source and both readers' steps), which also numbers the lines;
// names go through the archive's name rules, the picture through the RCT decoder.
#include "folder_check.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "image/rct.h"
#include "payload/archive.h"
#include "settings/settings_grammar.h"
#include "settings/settings_keys.h"
#include "shell/cp932.h"
#include "shell/decimal.h"
#include "shell/file_names.h"
#include "tool.h"
#include "update/directives.h"
#include "settings_text.h"

namespace {

// One byte less than the updater's buffers, which leaves room for the terminating NUL.
constexpr size_t kLongestValue = kValueSize - 1;
constexpr size_t kLongestLine = kLineSize - 1;
// A key is suggested only when it is at most this many edits away.
constexpr size_t kMaxSuggestDistance = 3;
const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// LowerMb works in place on a C string, so the text is copied into a NUL-terminated buffer. The
// result is read back up to the first NUL.
std::string Lower(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  LowerMb(buffer.data());
  return buffer.data();
}

// Only ASCII letters are changed, so bytes of cp932 double-byte characters pass through unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}


// The entry the updater takes for a key: the first.
const KeyLine* FirstKey(const SettingsScan& scan, SettingKeyId id) {
  for (const KeyLine& k : scan.keys) {
    if (k.key == SettingKeyOf(id).name) return &k;
  }
  return nullptr;
}

// Levenshtein distance using a single row. `diagonal` keeps the previous row's value at j-1 before
// it is overwritten. For example, "CHKREG" and "CHKREGVER" are 3 apart (three insertions).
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

size_t CommonPrefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// The nearest key by edit distance; of keys equally near, the one the typo begins (a key cut
// short, CHKREGVERHI), then the one sharing the longer beginning.
std::string ClosestKey(const std::string& key) {
  // best_distance starts one past the limit, so a key further than 3 edits never wins, and then ""
  // is returned. With the typo CHKREGVERHI, both CHKREGVER and CHKREGVERHIGH are 2 away, but only
  // CHKREGVERHIGH begins with the typo, so it is chosen. When keys tie on every test, the one
  // earlier in kSettingKeys stays, because only a strictly better key replaces it.
  const std::string typo = Upper(key);
  const char* best = nullptr;
  size_t best_distance = kMaxSuggestDistance + 1;
  bool best_prefix = false;
  size_t best_common = 0;
  for (const SettingKey& k : kSettingKeys) {
    const std::string known = k.name;
    size_t d = Distance(typo, known);
    bool prefix = known.compare(0, typo.size(), typo) == 0;
    size_t common = CommonPrefix(typo, known);
    if (d < best_distance || (d == best_distance && (prefix > best_prefix ||
                                                     (prefix == best_prefix && common > best_common)))) {
      best = k.name;
      best_distance = d;
      best_prefix = prefix;
      best_common = common;
    }
  }
  return best ? best : "";
}

// The value as the updater's table holds it: each "|" a space.
std::string HeldValue(const std::string& value) {
  std::vector<char> held(value.begin(), value.end());
  for (size_t i = 0; i < held.size(); ++i) {
    // The trail byte of a double-byte character is stepped over, so a trail byte equal to '|' is
    // not turned into a space.
    if (IsLeadByte(static_cast<unsigned char>(held[i])) && i + 1 < held.size()) {
      ++i;
    } else if (held[i] == '|') {
      held[i] = ' ';
    }
  }
  return std::string(held.begin(), held.end());
}

// The number the updater makes of a number setting's value.
int UpdaterNumber(const std::string& value) { return ReadDecimalInt(HeldValue(value).c_str()); }

// True when the value reads as written: an optional "-", ASCII digits, within an int.
bool IsPlainNumber(const std::string& value) {
  // Rejects "" and a lone "-". The loop stops as soon as the magnitude passes INT_MAX+1, so the
  // long long cannot overflow. For example, "-2147483648" reaches INT_MAX+1 and passes because it
  // is negative, while "2147483648" fails the final test.
  size_t digits_at = !value.empty() && value[0] == '-' ? 1 : 0;
  if (digits_at >= value.size()) return false;
  long long number = 0;
  for (size_t i = digits_at; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    number = number * 10 + (value[i] - '0');
    if (number > static_cast<long long>(INT_MAX) + 1) return false;
  }
  return digits_at ? -number >= INT_MIN : number <= INT_MAX;
}

// What a picture saved under the menu picture's name really is, by its signature, or "".
const char* ForeignPicture(const std::string& bytes) {
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "PNG";
  if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "JPEG";
  // 14 bytes is the size of the BMP file header, so "BM" alone is not enough.
  if (bytes.size() >= 14 && bytes.compare(0, 2, "BM") == 0) return "BMP";
  return "";
}

// Why Windows refuses a name component (cp932), or empty when it takes it.
std::string RefusedBecause(const std::string& leaf) {
  // Checks control bytes and reserved characters byte by byte, skipping double-byte characters. It
  // then checks a trailing dot or space. Last, it upper-cases the part before the first dot, drops
  // trailing spaces, and compares it to the device names. For example, "con .txt" becomes "CON"
  // and is refused.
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
  void Settings(int line, bool error, const std::string& text) { Add(kSettingsFileName, line, error, text); }

  // The archive name is matched without regard to letter case, and unconvertible entries are
  // skipped. A bare name contains no '\', so only a top-level file can match it. Of several
  // matches, the first in walk order is returned.
  const TreeEntry* TopLevelFile(const std::string& name) const {
    for (const TreeEntry& e : entries) {
      if (!e.folder && e.convertible && Lower(e.name) == Lower(name)) return &e;
    }
    return nullptr;
  }

  void CheckNames() {
    std::map<std::string, const TreeEntry*> seen;
    for (const TreeEntry& e : entries) {
      // An unconvertible entry has an empty leaf and name, so none of the later checks could judge
      // it.
      if (!e.convertible) {
        Add(e.shown, 0, true, "the name cannot be written in code page 932, which the archive uses");
        continue;
      }
      std::string why = RefusedBecause(e.leaf);
      // An entry with a device name usually cannot be looked at. Such an entry is reported only by
      // the refusal below, not also as unreadable.
      if (!e.regular && why.empty()) Add(e.shown, 0, true, "cannot be read, or is neither a file nor a folder");
      // The +1 counts the terminating NUL, so the longest name allowed is kMaxNameLength - 1
      // bytes.
      if (e.name.size() + 1 > kMaxNameLength) {
        Add(e.shown, 0, true, "the name in the archive would be " + std::to_string(e.name.size()) +
                                  " bytes; the updater takes " + std::to_string(kMaxNameLength - 1) + " at most");
      }
      if (!why.empty()) Add(e.shown, 0, true, "Windows refuses the name (" + why + ")");
      if (!e.folder && e.regular && e.size > kMaxEntrySize) {
        Add(e.shown, 0, true, "the file is " + std::to_string(e.size) + " bytes; the archive holds a file of at most " +
                                  std::to_string(kMaxEntrySize) + " bytes (2 GiB less one)");
      }
      // The key is the lower-cased archive name. The first entry in walk order keeps the slot, and
      // each later one is reported against it; for example, "Data\" after "data\".
      auto [it, fresh] = seen.emplace(Lower(e.name), &e);
      if (!fresh) {
        Add(e.shown, 0, true, "Windows takes it for the same file as " + it->second->shown +
                                  " (the names differ only in letter case)");
      }
    }
  }

  // Settings bytes as the payload will carry them: converted to code page 932 and CR LF.
  bool Decode(const std::string& raw) {
    SettingsText text = ConvertSettingsText(raw, false);
    if (!text.error.empty()) {
      Settings(text.error_line, true, text.error);
      return false;
    }
    result.settings_bytes = text.bytes;
    result.notes = ConversionNotes(text, "in the payload");
    // A non-empty list of notes is what marks the payload's settings as differing from the saved
    // file.
    result.converted = !result.notes.empty();
    return true;
  }

  // Each of the first three problems (missing, unreadable, undecodable) returns at once, because
  // every later check needs the converted bytes.
  void CheckSettings() {
    const TreeEntry* file = TopLevelFile(kSettingsFileName);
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
    int open = scan.open_section;
    if (open != kNoSection) {
      Settings(scan.header_line[open], true,
               std::string("section [") + DirectiveSectionName(open) +
                   "] is not closed; the updater stops at start-up (end it with a line \"-\")");
    }
    // emplace keeps the first line of each key, which is the one the updater uses. Later lines
    // with the same key only report `first` as false.
    std::map<std::string, const KeyLine*> taken;  // the line of each key the updater takes
    bool any_setting = false;
    for (const KeyLine& k : scan.keys) {
      auto [it, first] = taken.emplace(k.key, &k);
      if (const SettingKey* known = FindSettingKey(k.key.c_str())) {
        any_setting = true;
        // A repeated known key gets one warning and no further checks, because its value is never
        // read.
        if (!first) {
          Settings(k.line, false, k.key + " is set twice, on lines " + std::to_string(it->second->line) + " and " +
                                      std::to_string(k.line) + "; the updater takes line " +
                                      std::to_string(it->second->line) + " (" + ShowArchiveName(it->second->value) +
                                      ") and never reads this one");
          continue;
        }
        if (known->kind == SettingKind::kNumber) {
          CheckNumber(k);
        } else if (k.value.size() > kLongestValue) {
          Settings(k.line, true, "the value of " + k.key + " is " + std::to_string(k.value.size()) +
                                     " bytes; the updater keeps only the first " + std::to_string(kLongestValue));
        }
        if (known == &SettingKeyOf(SettingKeyId::Titlebar) || known == &SettingKeyOf(SettingKeyId::Instreadmefl)) {
          CheckSpaceInValue(k);
        }
      } else if (!k.structure && first) {
        std::string closest = ClosestKey(k.key);
        Settings(k.line, false, "no setting is named " + ShowArchiveName(k.key) +
                                    (closest.empty() ? "; the updater never reads it" : "; did you mean " + closest + "?"));
      }
    }
    if (!any_setting) {
      Settings(0, false, "sets none of the updater's settings: the update runs on every default (the default "
                         "title, no registry key, no version gate)");
    }
    CheckVersionRange(scan);
    CheckReadme(scan);
    CheckDirectives(scan);
  }

  // Only values that IsPlainNumber rejects reach the message. A value made only of digits (with an
  // optional "-") can fail only by leaving the int range, so it gets the range message; "12a" or a
  // lone "-" gets the digit-rule message.
  void CheckNumber(const KeyLine& k) {
    if (IsPlainNumber(k.value)) return;
    int read = UpdaterNumber(k.value);
    std::string why = "the updater reads " + k.key + " " + ShowArchiveName(k.value) + " as " + std::to_string(read);
    bool digits = !k.value.empty() && std::all_of(k.value.begin() + (k.value[0] == '-'), k.value.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
    if (digits && k.value != "-") {
      why += " (beyond the range of a 32-bit integer, " + std::to_string(INT_MIN) + " to " +
             std::to_string(INT_MAX) + ")";
    } else {
      why += " (an optional - and the ASCII digits up to the first other character); write a whole number in "
             "ASCII digits";
    }
    Settings(k.line, true, why);
  }

  // "TITLEBAR My Game" is read as "My": a value ends at the first blank.
  void CheckSpaceInValue(const KeyLine& k) {
    // `rest` is what follows the value on the line. Only a single space followed by a visible
    // character that is not '/' or ';' is taken as a value cut short. For example, value "My" with
    // rest " Game" gives meant "My Game", which is suggested as "My|Game". The text stops at the
    // first tab and trailing blanks are trimmed.
    if (k.rest.size() < 2 || k.rest[0] != ' ') return;
    unsigned char next = static_cast<unsigned char>(k.rest[1]);
    if (next <= ' ' || next == '/' || next == ';') return;
    std::string meant = k.value + k.rest.substr(0, k.rest.find('\t'));
    while (!meant.empty() && static_cast<unsigned char>(meant.back()) <= ' ') meant.pop_back();
    for (char& c : meant) {
      if (c == ' ') c = '|';
    }
    Settings(k.line, false, "the updater reads " + k.key + " as " + ShowArchiveName(HeldValue(k.value)) +
                                ": a value ends at the first blank; write | for each space (" + k.key + " " +
                                ShowArchiveName(meant) + ")");
  }

  // All numbers are the ones UpdaterNumber reads, and a missing CHKREGVER counts as 0. For
  // example, CHKREG with CHKREGVER 3 and no CHKREGVERHIGH gives a highest version of 0, so the
  // warning says no installed version passes.
  void CheckVersionRange(const SettingsScan& scan) {
    const KeyLine* reg = FirstKey(scan, SettingKeyId::Chkreg);
    const KeyLine* low = FirstKey(scan, SettingKeyId::Chkregver);
    const KeyLine* high = FirstKey(scan, SettingKeyId::Chkregverhigh);
    int lowest = low ? UpdaterNumber(low->value) : 0;
    if (reg && !high) {
      std::string passing =
          lowest > 0 ? "below CHKREGVER " + std::to_string(lowest) + ", so no installed version passes"
          : lowest == 0 ? "so only an installed version of 0 (or none recorded) passes; every version of 1 or more is "
                          "refused"
                        : "so only installed versions " + std::to_string(lowest) +
                              " to 0 pass; every version of 1 or more is refused";
      Settings(reg->line, false, "CHKREG is set but CHKREGVERHIGH is not: the highest version taken is then 0, " +
                                     passing);
    }
    int highest = high ? UpdaterNumber(high->value) : 0;
    if (low && high && lowest > highest) {
      Settings(high->line, true, "CHKREGVER " + std::to_string(lowest) + " is above CHKREGVERHIGH " +
                                     std::to_string(highest) + ": every installed version is refused");
    }
  }

  void CheckReadme(const SettingsScan& scan) {
    const KeyLine* readme = FirstKey(scan, SettingKeyId::Instreadme);
    // No readme check is made when INSTREADME is missing, empty, or starts with '-'.
    if (!readme || readme->value.empty() || readme->value[0] == '-') return;
    const KeyLine* name_line = FirstKey(scan, SettingKeyId::Instreadmefl);
    std::string name = name_line ? name_line->value : SettingKeyOf(SettingKeyId::Instreadmefl).fallback;
    // The name is cut to the length the updater keeps and its '|' become spaces before the folder
    // is searched. When INSTREADMEFL is unset, the finding is placed on INSTREADME's line.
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
    const KeyLine* global = FirstKey(scan, SettingKeyId::RegGlobal);
    std::string global_value = global ? global->value : SettingKeyOf(SettingKeyId::RegGlobal).fallback;
    // A missing REG_GLOBAL is judged by its fallback value, and the message says so.
    if (!scan.items[reg].empty() && !global_value.empty() && global_value[0] == '-') {
      Settings(scan.header_line[reg], false,
               "the [reg] lines are never written while REG_GLOBAL starts with \"-\"" +
                   std::string(global ? "" : " (its default)"));
    }
    int ini = static_cast<int>(DirectiveSection::Ini);
    const KeyLine* ini_file = FirstKey(scan, SettingKeyId::IniFile);
    if (!scan.items[ini].empty() && (!ini_file || ini_file->value == "-")) {
      Settings(scan.header_line[ini], true,
               std::string("the [ini] lines are written into INI_FILE, which is ") +
                   (ini_file ? "\"-\"" : "not set (its default is \"-\")") +
                   ": the updater writes them into an INI file named - in the Windows folder (set INI_FILE)");
    }
    for (int section : {ini, reg}) {
      for (const DirectiveItem& item : scan.items[section]) {
        if (!FindTextMb(item.text.c_str(), "REP_INSTALL")) continue;
        // The recorded install folder is set to empty before substitution, so `text` has the
        // line's length without the folder. kLongestInstallFolder is then added to get the worst
        // case. If substitution returns null, the raw item length is used instead. The record is
        // cleared to null after both sections.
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
      // IsSafeEntryName is given the item with the length of its terminator added.
      if (!IsSafeEntryName(item.text.c_str(), item.text.size() + 1, 1)) {
        Settings(item.line, true, "the [delfiles_afterinst] line " + Quoted(item.text) + " leaves the install folder");
      } else if (item.text == "*" || item.text == "*.*") {
        Settings(item.line, false, "the [delfiles_afterinst] line " + Quoted(item.text) +
                                       " deletes every file of the game's top folder");
      }
    }
  }

  void CheckPicture() {
    const TreeEntry* file = TopLevelFile(kPictureFileName);
    if (!file) {
      Add(kPictureFileName, 0, true, "missing: the menu reads its picture from it at start-up (mkupdate picture makes one)");
      return;
    }
    std::string bytes;
    if (!ReadWholeFile(file->local, &bytes)) {
      Add(kPictureFileName, 0, true, "cannot be read");
      return;
    }
    RctPicture picture;
    RctFileResult decoded = DecodeRctFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture);
    int width = static_cast<int>(picture.header.width);
    // The size is read before FreeRctPicture releases the picture.
    int height = static_cast<int>(picture.header.height);
    FreeRctPicture(&picture);
    // The signatures of other picture formats are looked for only when RCT decoding fails, so that
    // such a file gets a conversion hint.
    if (decoded != RctFileResult::Ok) {
      std::string kind = ForeignPicture(bytes);
      if (!kind.empty()) {
        std::string path = ShowPath(file->local);
        Add(kPictureFileName, 0, true,
            "a " + kind + " picture, which the updater cannot decode; mkupdate picture " + path + " " + path +
                " converts it to an RCT picture");
        return;
      }
      Add(kPictureFileName, 0, true,
          "the updater cannot decode the picture (" + std::string(DescribeRctFileResult(decoded)) + ")");
      return;
    }
    // The origin comes from the client height on both axes (x = (H - w) / 2, y = (H - h) / 2).
    int x = (kMenuClientHeight - width) / 2;
    int y = (kMenuClientHeight - height) / 2;
    // The visible part is the overlap of [x, x+width) with the client area, and likewise for y. A
    // picture taller than the client height gets a negative y and loses rows at the top and
    // bottom.
    int shown_width = std::min(kMenuClientWidth, x + width) - std::max(0, x);
    int shown_height = std::min(kMenuClientHeight, y + height) - std::max(0, y);
    if (shown_width < width || shown_height < height) {
      Add(kPictureFileName, 0, false,
          "the picture is " + std::to_string(width) + "x" + std::to_string(height) + " pixels; the menu centres it on " +
              std::to_string(kMenuClientHeight) + "x" + std::to_string(kMenuClientHeight) + " in a client area of " +
              std::to_string(kMenuClientWidth) + "x" + std::to_string(kMenuClientHeight) + " and shows only " +
              std::to_string(std::max(0, shown_width)) + "x" + std::to_string(std::max(0, shown_height)) + " of it");
    }
  }

};

}  // namespace

// Passes each piece of the settings text to the section reader and the key reader. A line longer
// than kLineSize comes in several pieces, so lengths are summed per source line, without the
// newline.
SettingsScan ScanSettings(const std::string& bytes) {
  SettingsScan scan;
  SettingsLineSource source;
  OpenSettingsBytes(&source, bytes.data(), bytes.size());
  SettingLineReader key_reader;
  DirectiveLineReader section_reader;
  std::map<int, size_t> line_length;
  std::map<int, bool> structure;  // the line is a header, a closing line, an item or a comment
  char piece[kLineSize];
  char key_piece[kLineSize];
  size_t length = 0;
  while (NextSettingsPiece(&source, piece, &length)) {
    int number = source.line;
    line_length[number] += length - (piece[length - 1] == '\n' ? 1 : 0);
    // The key reader gets its own copy of the piece, made before the section reader sees it, so
    // each reader starts from the same bytes.
    memcpy(key_piece, piece, sizeof key_piece);
    std::string written(piece, length);
    if (!section_reader.ended) {
      DirectiveStep step = ReadDirectivePiece(&section_reader, piece);
      if (step.length > 0) {
        structure[number] = step.line.kind != SectionLineKind::kItem || step.section != kNoSection;
      }
      if (step.line.kind == SectionLineKind::kHeader) {
        // A section header clears that section's items, so when a header repeats, only the items
        // after the last header remain.
        scan.items[step.line.section].clear();
        scan.header_line[step.line.section] = number;
      }
      if (step.section != kNoSection) scan.items[step.section].push_back({std::string(piece, step.length), number});
    }
    const char* key = nullptr;
    const char* value = nullptr;
    size_t room = 0;
    if (ReadSettingPiece(&key_reader, key_piece, &key, &value, &room)) {
      size_t value_end = static_cast<size_t>(value - key_piece) + strnlen(value, room);
      // `rest` is the line after the value as written, with CR and LF removed; CheckSpaceInValue
      // inspects it.
      std::string rest = value_end < written.size() ? written.substr(value_end) : std::string();
      while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
      scan.keys.push_back({key, std::string(value, strnlen(value, room)), number, false, rest});
    }
  }
  scan.open_section = section_reader.open;
  // Because line_length is a std::map, long_lines come out in ascending line order.
  for (const auto& [number, bytes_in_line] : line_length) {
    if (bytes_in_line > kLongestLine) scan.long_lines.emplace_back(number, bytes_in_line);
  }
  // Structure is known only after the whole scan, so each key line is marked at the end.
  for (KeyLine& k : scan.keys) k.structure = structure[k.line];
  return scan;
}

FolderCheck CheckFolder(const std::vector<TreeEntry>& entries) {
  Checker checker{entries, {}};
  checker.CheckNames();
  size_t settings_start = checker.result.findings.size();
  checker.CheckSettings();
  // Only the settings findings are sorted, by line. The stable sort keeps their order within a
  // line and puts line-0 findings first. Name findings stay before them and picture findings after
  // them.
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
  // A bool adds 1 when true, so in strict mode every finding counts.
  for (const Finding& f : check.findings) errors += f.error || strict;
  return errors;
}

// In quiet mode the conversion notes and warnings are not printed, unless `strict` turns warnings
// into errors. Errors are always printed, and their count is returned.
int PrintFindings(const FolderCheck& check, bool strict) {
  // What the payload will carry differs from the file as saved: part of the check's result.
  if (!IsQuiet()) {
    for (const std::string& note : check.notes) Say(std::string(kSettingsFileName) + ": " + note);
  }
  for (const Finding& f : check.findings) {
    if (f.error || strict || !IsQuiet()) Say(FormatFinding(f, strict));
  }
  return CountErrors(check, strict);
}
