// The comparison of an old and a new game folder, and the deletion lines of install.env. Names are
// compared as Windows compares them (ASCII letters regardless of case) because the updater writes
// into an existing game folder: a new spelling of an old name is the same file there.
#include "tree_diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "payload/archive.h"
#include "settings/settings_grammar.h"
#include "settings/settings_keys.h"
#include "shell/cp932.h"
#include "shell/file_names.h"
#include "update/directives.h"

namespace {

constexpr char kSectionHeader[] = "[delfiles_afterinst]";
constexpr char kSectionEnd[] = "-";
constexpr int kAfterinst = static_cast<int>(DirectiveSection::DelfilesAfterinst);
constexpr size_t kComparedBlock = 1 << 16;

bool BeginsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

std::string MatchKey(const TreeEntry& e) {
  std::string key = e.folder && !e.name.empty() ? e.name.substr(0, e.name.size() - 1) : e.name;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(key[i]);
    if (IsLeadByte(byte) && i + 1 < key.size()) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      key[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return key;
}

namespace {

// The first component of an archive name, or the empty text for a top-level file.
std::string FirstComponent(const std::string& name) {
  const char* backslash = FindCharMb(name.c_str(), '\\');
  return backslash ? name.substr(0, static_cast<size_t>(backslash - name.c_str())) : std::string();
}

bool IsConfigFile(const TreeEntry& e) { return !e.folder && IsConfigName(e.name.c_str()); }

// Why the cp932 name cannot stand as a [delfiles_afterinst] line as the updater reads it, or "".
std::string LineProblem(const std::string& name) {
  SectionLine line_kind = ClassifySectionLine(name.c_str());
  if (line_kind.kind == SectionLineKind::kHeader) {
    return std::string("a line beginning with ") + line_kind.lead + " opens a section";
  }
  if (line_kind.kind != SectionLineKind::kItem) {
    return std::string("a line beginning with ") + line_kind.lead + " is no deletion";
  }
  if (FindCharMb(name.c_str(), '*') || FindCharMb(name.c_str(), '?')) return "* and ? would match other files";
  if (static_cast<unsigned char>(name.back()) <= ' ') return "the updater drops blanks at the end of a line";
  if (name.size() >= kLineSize) return "longer than a line of install.env";
  if (!IsDeletionInsideFolder(name.c_str())) return "the updater refuses it as leaving the game's folder";
  // Every line is also read for settings: a name such as "CHKREG 5.dat" would set a key.
  char line[kLineSize] = {};
  memcpy(line, name.data(), name.size());
  const char* key = nullptr;
  const char* value = nullptr;
  if (ParseSettingLine(line, &key, &value) && IsSettingsKey(key)) {
    return std::string("the updater would read it as the setting ") + key;
  }
  return "";
}

}  // namespace

bool SameContent(const fs::path& a, const fs::path& b) {
  FILE* first = OpenFile(a, "rb");
  FILE* second = first ? OpenFile(b, "rb") : nullptr;
  bool same = first && second;
  std::vector<char> one(kComparedBlock), two(kComparedBlock);
  while (same) {
    size_t got = fread(one.data(), 1, one.size(), first);
    size_t other = fread(two.data(), 1, two.size(), second);
    same = got == other && memcmp(one.data(), two.data(), got) == 0 && !ferror(first) && !ferror(second);
    if (got == 0) break;
  }
  if (second) fclose(second);
  if (first) fclose(first);
  return same;
}

TreeDiff CompareTrees(const std::vector<TreeEntry>& old_tree, const std::vector<TreeEntry>& new_tree) {
  TreeDiff diff;
  std::map<std::string, const TreeEntry*> old_by_key, new_by_key;
  for (const TreeEntry& e : old_tree) old_by_key.emplace(MatchKey(e), &e);
  for (const TreeEntry& e : new_tree) new_by_key.emplace(MatchKey(e), &e);

  for (const TreeEntry& e : new_tree) {
    if (IsConfigFile(e)) {
      if (MatchKey(e) == kSettingsFileName) diff.settings = &e;
      diff.carried.push_back({DiffKind::kConfig, &e});
      continue;
    }
    auto found = old_by_key.find(MatchKey(e));
    const TreeEntry* old = found == old_by_key.end() ? nullptr : found->second;
    if (old && old->folder != e.folder) {
      diff.errors.push_back(e.shown + ": a " + (e.folder ? "folder" : "file") + " here but a " +
                            (old->folder ? "folder" : "file") +
                            " in the old folder; the update writes before it deletes, so it cannot replace one by the "
                            "other");
      continue;
    }
    if (old && old->name != e.name) {
      diff.notes.push_back(e.shown + ": spelt " + old->shown +
                           " in the old folder; the game's folder keeps the old letter case");
    }
    if (e.folder) {
      if (!old) diff.carried.push_back({DiffKind::kNewFolder, &e});
    } else if (!old) {
      diff.carried.push_back({DiffKind::kNew, &e});
    } else if (old->size != e.size || !SameContent(old->local, e.local)) {
      diff.carried.push_back({DiffKind::kChanged, &e});
    }
  }

  // Files only the old folder has become deletion lines; the updater then removes the line's
  // first folder if that left it empty, which is all it can do for folders.
  std::set<std::string> emptied_first;  // first components of the lines, as keys
  for (const TreeEntry& e : old_tree) {
    if (e.folder || IsConfigFile(e) || new_by_key.count(MatchKey(e))) continue;
    diff.removed.push_back(e.name);
    diff.removed_shown.push_back(e.shown);
    TreeEntry first;
    first.folder = false;
    first.name = FirstComponent(e.name);
    if (!first.name.empty()) emptied_first.insert(MatchKey(first));
  }
  for (const TreeEntry& e : old_tree) {
    if (!e.folder || new_by_key.count(MatchKey(e))) continue;
    std::string key = MatchKey(e);
    bool top_level = FindCharMb(key.c_str(), '\\') == nullptr;
    bool holds_folders = std::any_of(old_tree.begin(), old_tree.end(), [&](const TreeEntry& inner) {
      return inner.folder && &inner != &e && BeginsWith(MatchKey(inner), (key + "\\").c_str());
    });
    if (!top_level || holds_folders || !emptied_first.count(key)) {
      diff.notes.push_back(e.shown + "\\: a folder the new folder has not; the update leaves it in the game's folder "
                                     "(the updater removes only a top-level folder without folders inside, once its "
                                     "deleted files have emptied it)");
    }
  }
  for (const TreeEntry& e : new_tree) {
    if (!e.folder || FindCharMb(e.name.c_str(), '\\') != e.name.c_str() + e.name.size() - 1) continue;
    std::string key = MatchKey(e);
    bool empty = std::none_of(new_tree.begin(), new_tree.end(), [&](const TreeEntry& inner) {
      return BeginsWith(MatchKey(inner), (key + "\\").c_str());
    });
    if (empty && emptied_first.count(key)) {
      diff.notes.push_back(e.shown + "\\: empty in the new folder; the updater removes it once the deletion has "
                                     "emptied it in the game's folder");
    }
  }
  for (const std::string& name : diff.removed) {
    std::string problem = LineProblem(name);
    if (!problem.empty()) {
      diff.errors.push_back(ShowArchiveName(name) + ": removed, but cannot be written as a [delfiles_afterinst] line: " +
                            problem);
    }
  }
  return diff;
}

bool AddDeletionLines(const std::string& settings, const std::vector<std::string>& removed, std::string* result,
                      std::string* error) {
  *result = settings;
  if (removed.empty()) return true;
  bool utf8 = LooksLikeUtf8(settings);
  const char* newline = settings.find("\r\n") != std::string::npos || settings.find('\n') == std::string::npos
                            ? "\r\n" : "\n";

  // The lines as the updater's section reader takes them; the payload carries the file without
  // its byte order mark.
  size_t skipped = BeginsWith(settings, kUtf8Bom) ? sizeof kUtf8Bom - 1 : 0;
  SettingsLineSource source;
  OpenSettingsBytes(&source, settings.data() + skipped, settings.size() - skipped);
  DirectiveLineReader reader;
  std::set<std::string> listed;  // the items of the last [delfiles_afterinst] section
  size_t close_at = std::string::npos;  // where the line that closes that section begins
  size_t end_at = std::string::npos;    // where the line that ends the sections begins
  char piece[kLineSize];
  size_t length = 0;
  while (!reader.ended && NextSettingsPiece(&source, piece, &length)) {
    int was_open = reader.open;
    DirectiveStep step = ReadDirectivePiece(&reader, piece);
    size_t begin = skipped + source.offset;
    if (step.line.kind == SectionLineKind::kEnd) end_at = begin;
    if (step.line.kind == SectionLineKind::kClose && was_open == kAfterinst) close_at = begin;
    if (step.line.kind == SectionLineKind::kHeader && step.line.section == kAfterinst) {
      listed.clear();
      close_at = std::string::npos;
    }
    if (step.section == kAfterinst) listed.insert(std::string(piece, step.length));
  }
  if (reader.open != kNoSection) {
    *error = reader.open == kAfterinst ? "install.env: [delfiles_afterinst] is not closed with a line \"-\""
                                       : "install.env: a section is not closed with a line \"-\"";
    return false;
  }
  // Items of a section that another header left open are dropped when a new section is added.
  if (close_at == std::string::npos) listed.clear();

  std::string added;
  for (const std::string& name : removed) {
    std::string line = name;
    if (utf8 && !Cp932ToUtf8(name, &line)) {
      *error = ShowArchiveName(name) + ": cannot be written in install.env's UTF-8";
      return false;
    }
    if (listed.insert(line).second) added += line + newline;
  }
  if (added.empty()) return true;

  size_t at;
  if (close_at != std::string::npos) {
    at = close_at;
  } else {
    at = end_at != std::string::npos ? end_at : settings.size();
    added = std::string(kSectionHeader) + newline + added + kSectionEnd + newline;
  }
  std::string before = settings.substr(0, at);
  if (!before.empty() && before.back() != '\n') before += newline;
  *result = before + added + settings.substr(at);
  return true;
}

bool CapTimeStamps(std::vector<TreeEntry>* entries, std::string* error) {
  const char* value = getenv("SOURCE_DATE_EPOCH");
  if (!value || !*value) return true;  // set but empty counts as not set, as shells leave it
  char* end = nullptr;
  errno = 0;
  unsigned long long seconds = strtoull(value, &end, 10);
  const unsigned long long most = (UINT64_MAX - kUnixEpochAsFiletime) / kFiletimeTicksPerSecond;
  if (*end || errno != 0 || value[0] == '-' || value[0] == '+' || seconds > most) {
    *error = std::string("SOURCE_DATE_EPOCH=") + value + ": not a number of seconds since 1970";
    return false;
  }
  uint64_t cap = kUnixEpochAsFiletime + seconds * kFiletimeTicksPerSecond;
  for (TreeEntry& e : *entries) e.filetime = std::min(e.filetime, cap);
  return true;
}
