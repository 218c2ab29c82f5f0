// The files a pack leaves out of the packed folder.
#include "left_out.h"

#include <algorithm>
#include <system_error>

#include "outputs.h"

namespace {

// Stored in lower case; IsLitterName lowers the leaf before comparing, so "Thumbs.db" and
// ".DS_Store" match.
constexpr const char* kLitterNames[] = {"thumbs.db", "desktop.ini", ".ds_store"};

// Changes only the bytes A to Z, so the other bytes of a UTF-8 or code page 932 name pass through
// unchanged.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// std::remove_if applies the predicate once per entry and keeps the survivors in their walk order,
// so each removed entry's shown name is recorded exactly once, in that same order.
template <typename Predicate>
std::vector<std::string> LeaveOut(std::vector<TreeEntry>* entries, Predicate left_out) {
  std::vector<std::string> shown;
  auto kept = std::remove_if(entries->begin(), entries->end(), [&](const TreeEntry& e) {
    if (!left_out(e)) return false;
    shown.push_back(e.shown);
    return true;
  });
  entries->erase(kept, entries->end());
  return shown;
}

}  // namespace

bool IsLitterName(const std::string& leaf) {
  std::string lower = AsciiLower(leaf);
  return std::any_of(std::begin(kLitterNames), std::end(kLitterNames), [&](const char* n) { return lower == n; });
}

std::vector<std::string> LeaveOutLitter(std::vector<TreeEntry>* entries) {
  return LeaveOut(entries, [](const TreeEntry& e) { return !e.folder && IsLitterName(e.leaf); });
}

std::vector<std::string> LeaveOutOutput(std::vector<TreeEntry>* entries, const fs::path& root, const fs::path& out) {
  std::error_code code;
  fs::path relative = fs::weakly_canonical(out, code).lexically_relative(fs::weakly_canonical(root, code));
  // Leaves nothing out when either path cannot be resolved, when out is the root itself, or when
  // out lies outside the root, that is, when its relative path starts with "..".
  if (code || relative.empty() || *relative.begin() == "..") return {};
  const fs::path inside = (root / relative).lexically_normal();
  return LeaveOut(entries, [&](const TreeEntry& e) {
    if (e.folder) return false;
    fs::path local = e.local.lexically_normal();
    // Removes the output itself, or a file in the same folder that IsTemporaryName takes for a
    // ".part" temporary of it. Folders are never removed.
    return local == inside || (local.parent_path() == inside.parent_path() && IsTemporaryName(local, inside, ".part"));
  });
}
