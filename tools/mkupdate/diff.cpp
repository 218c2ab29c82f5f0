// mkupdate diff OLD NEW OUT: the folder of an update that turns the game as OLD into the game as NEW,
// only the files that changed, with the deletions of the files that went away in install.env.
#include <system_error>

#include "old_versions.h"
#include "options.h"
#include "settings_text.h"
#include "shell/file_names.h"
#include "tool.h"
#include "tree_diff.h"

namespace {


// True when `inner` is `outer` or lies below it.
bool LiesWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code code;
  // weakly_canonical also resolves paths that do not exist yet, so an OUT still to be created
  // compares too. For inner /a/b/out and outer /a/b the relative path is out, so the result is
  // true. For inner /a/c it is ../c, so false. For equal paths it is ".", which is not "..", so
  // true.
  fs::path relative = fs::weakly_canonical(inner, code).lexically_relative(fs::weakly_canonical(outer, code));
  return !code && !relative.empty() && *relative.begin() != "..";
}

const char* KindLabel(DiffKind kind) {
  switch (kind) {
    case DiffKind::kChanged: return "changed";
    case DiffKind::kNew: return "new";
    case DiffKind::kNewFolder: return "new folder";
    case DiffKind::kConfig: return "carried";
  }
  return "";
}

// One line of what diff did, as "KIND       NAME" (nothing with --quiet).
void Listed(const std::string& kind, const std::string& text) {
  if (IsQuiet()) return;
  // The kind is padded to 10 characters and then followed by one space. With kind new, 7 spaces
  // are added before that space, and a kind of 10 characters or more gets just the one space. An
  // empty kind prints the text alone.
  Say(kind.empty() ? text : kind + std::string(kind.size() < 10 ? 10 - kind.size() : 0, ' ') + " " + text);
}

// False with the system's reason.
bool CopyEntry(const TreeEntry& e, const fs::path& to, std::string* reason) {
  std::error_code code;
  // Both a false return and a set code count as failure, and the reason comes from the code. The
  // copy then gets the entry's own time stamp.
  if (!fs::copy_file(e.local, to, code) || code) return *reason = ReasonOf(code), false;
  if (!SetLastWriteTime(to, e.filetime)) return *reason = "the time stamp cannot be set: " + LastSystemReason(), false;
  return true;
}

}  // namespace

int WriteDiffFolder(const std::vector<fs::path>& old_roots, const fs::path& new_root, const fs::path& out,
                    const fs::path& settings, int* large_changed, uint64_t large_size) {
  std::error_code code;
  // An absent OUT is accepted. An existing file, or a folder that is not empty, is refused before
  // anything is read.
  if (fs::exists(out, code) && (!fs::is_directory(out, code) || !fs::is_empty(out, code))) {
    return Fail(ShowPath(out) + ": exists and is not an empty folder; give a new folder for the update");
  }
  bool inside = LiesWithin(out, new_root);
  for (const fs::path& old_root : old_roots) inside = inside || LiesWithin(out, old_root);
  // OUT is refused when it is NEW, lies inside NEW, or lies inside any OLD folder.
  if (inside) return Fail(ShowPath(out) + ": lies inside a folder being compared; give a folder outside them");
  std::vector<std::vector<TreeEntry>> old_trees(old_roots.size());
  std::vector<TreeEntry> new_tree;
  std::string error;
  for (size_t i = 0; i < old_roots.size(); ++i) {
    if (!CollectTree(old_roots[i], &old_trees[i], &error)) return Fail(error);
  }
  if (!CollectTree(new_root, &new_tree, &error)) return Fail(error);
  // NEW's tree comes first, then each OLD tree. A single entry anywhere that is not a regular
  // entry with a code page 932 name stops the command before any comparison.
  std::vector<const std::vector<TreeEntry>*> trees{&new_tree};
  for (const std::vector<TreeEntry>& tree : old_trees) trees.push_back(&tree);
  for (const std::vector<TreeEntry>* tree : trees) {
    for (const TreeEntry& e : *tree) {
      if (!e.convertible || !e.regular) {
        return Fail(ShowPath(e.local) + ": neither a plain file nor a folder with a code page 932 name");
      }
    }
  }
  TreeDiff diff = CompareTreesWithEach(old_trees, new_tree);
  // Every comparison error is printed before the command returns, not only the first one.
  for (const std::string& text : diff.errors) Fail(text);
  if (!diff.errors.empty()) return kExitFailure;

  // --env takes precedence over NEW's own settings file. With neither present, the command fails
  // with a hint to use --env.
  fs::path settings_path = !settings.empty() ? settings : diff.settings ? diff.settings->local : fs::path();
  if (settings_path.empty()) {
    return Fail(ShowPath(new_root) + ": has no " + kSettingsFileName + "; give one with --env FILE");
  }
  std::string settings_bytes, edited;
  if (!ReadWholeFile(settings_path, &settings_bytes)) return Fail(ShowPath(settings_path) + ": cannot read it");
  // The lines go into the file as the updater will read it: UTF-16 and lone CR line ends converted
  // first, as pack converts them; UTF-8 stays the maker's UTF-8.
  SettingsText text = ConvertSettingsText(settings_bytes, true);
  if (!text.error.empty()) {
    return Fail(ShowPath(settings_path) + (text.error_line > 0 ? ":" + std::to_string(text.error_line) : "") + ": " +
                text.error);
  }
  // The deletion lines for `diff.removed` are added to the converted text, and the result in
  // `edited` is what gets written.
  if (!AddDeletionLines(text.bytes, diff.removed, &edited, &error)) return Fail(error);
  for (const std::string& note : ConversionNotes(text, "in " + ShowPath(out))) {
    diff.notes.push_back(std::string(kSettingsFileName) + ": " + note);
  }

  // OUT is created only after every check has passed, so any earlier failure leaves no folder
  // behind.
  fs::create_directories(out, code);
  if (code) return Fail(ShowPath(out) + ": cannot create the folder: " + code.message());
  int changed = 0, added = 0;
  // The byte total starts with the edited settings text, which is written separately below.
  uint64_t bytes = edited.size();
  for (const DiffItem& item : diff.carried) {
    const TreeEntry& e = *item.entry;
    // The settings entry is skipped here because its edited text is written at its own place after
    // the loop.
    if (&e == diff.settings) continue;
    // Each file keeps its path relative to NEW, so OUT mirrors NEW's layout.
    fs::path to = out / e.local.lexically_relative(new_root);
    fs::create_directories(item.kind == DiffKind::kNewFolder ? to : to.parent_path(), code);
    if (code) return Fail(ShowPath(to) + ": cannot create the folder: " + code.message());
    if (item.kind == DiffKind::kNewFolder) {
      Listed(KindLabel(item.kind), e.shown + "\\");
      continue;
    }
    std::string reason;
    if (!CopyEntry(e, to, &reason)) return Fail(ShowPath(to) + ": cannot write the file: " + reason);
    bytes += e.size;
    // Configuration entries are copied but counted neither as changed nor as new, and they are not
    // listed. `large_changed` counts only when a pointer was given.
    changed += item.kind == DiffKind::kChanged;
    if (large_changed && item.kind == DiffKind::kChanged && e.size >= large_size) ++*large_changed;
    added += item.kind == DiffKind::kNew;
    if (item.kind != DiffKind::kConfig) Listed(KindLabel(item.kind), e.shown);
  }
  // The settings file goes where NEW keeps it. When NEW has none (the file came from --env), it
  // goes at OUT's top under kSettingsFileName.
  fs::path settings_out = out / (diff.settings ? diff.settings->local.lexically_relative(new_root)
                                               : fs::path(kSettingsFileName));
  if (!WriteWholeFile(settings_out, edited)) {
    return Fail(ShowPath(settings_out) + ": cannot write the file: " + LastSystemReason());
  }
  // The written settings file takes the time stamp of the file it was read from (the --env file or
  // NEW's own), not the time it was written.
  fs::file_time_type stamp = fs::last_write_time(settings_path, code);
  if (!code) fs::last_write_time(settings_out, stamp, code);
  if (code) return Fail(ShowPath(settings_out) + ": the time stamp cannot be set: " + ReasonOf(code));
  for (const std::string& name : diff.removed_shown) Listed("removed", name);
  if (!IsQuiet()) {
    for (const std::string& text : diff.notes) Say("note: " + text);
  }
  // The summary goes through Listed, so --quiet suppresses it together with the rest of the
  // listing.
  Listed("", std::to_string(changed) + " changed, " + std::to_string(added) + " new, " +
                 std::to_string(diff.removed.size()) + " removed, " + std::to_string(bytes) + " bytes in " +
                 ShowPath(out));
  return 0;
}

int RunDiff(int argc, char** argv) {
  CommandOptions options("diff",
                         "Writes into OUT the files of NEW that are new or changed since OLD (compared by content), "
                         "with the configuration files, and adds to install.env a [delfiles_afterinst] line for every "
                         "file of OLD that NEW no longer has.");
  options.Add()("env", "the install.env to carry (default: the one of NEW)", cxxopts::value<std::string>(), "FILE");
  options.AllowQuiet();
  options.AddPositional("OLD", "the game's folder as the players have it");
  options.AddPositional("NEW", "the game's folder as the update is to leave it, with install.env and insttscr.rct");
  options.AddPositional("OUT", "the update's folder to write (absent or empty)");
  options.Require({"OLD", "NEW", "OUT"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  fs::path settings = PathOption(*args, "env");
  int large_changed = 0;
  // Diff passes a single OLD folder, although WriteDiffFolder accepts several. Changed files at or
  // above kDefaultDeltaMin are counted for the note below.
  int written = WriteDiffFolder({PathOption(*args, "OLD")}, PathOption(*args, "NEW"), PathOption(*args, "OUT"),
                                settings, &large_changed, kDefaultDeltaMin);
  // The folder holds whole files only; deltas exist only inside a packed updater.
  if (written == 0 && large_changed > 0 && !IsQuiet()) {
    // With 1 such file the note reads "1 changed file of 1 MiB or more goes". With 3 it reads "3
    // changed files of 1 MiB or more go".
    Say("note: " + std::to_string(large_changed) + " changed file" + (large_changed == 1 ? "" : "s") +
        " of 1 MiB or more go" + (large_changed == 1 ? "es" : "") +
        " whole from this folder; mkupdate pack --from OLD --out X.exe NEW sends a changed file as a delta when "
        "that is smaller and the updater stub applies deltas");
  }
  return written;
}
