// Comparing a new game folder with several old ones, and making the deltas of the changed files.
#include "old_versions.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "mapped_file.h"
#include "pack_summary.h"
#include "payload/archive.h"
#include "payload/delta_maker.h"
#include "shell/cp932.h"

namespace {

// Each hashing thread reads through one buffer of this many bytes (1 MiB), so memory use grows
// with the number of jobs and not with the file size.
constexpr size_t kHashBlock = 1u << 20;

// A top-level file (its archive name has no backslash) whose name IsConfigName accepts; PlanDeltas
// never makes deltas of these, so they always go whole.
bool IsStartUpFile(const TreeEntry& e) {
  return !e.folder && FindCharMb(e.name.c_str(), '\\') == nullptr && IsConfigName(e.name.c_str());
}

// The set does the deduplication and the vector keeps first-seen order: "a", "b", "a" gives the
// list a, b.
void AddOnce(std::vector<std::string>* list, std::set<std::string>* seen, const std::string& text) {
  if (seen->insert(text).second) list->push_back(text);
}

// One copy of a candidate file. `local` points into a TreeEntry that must outlive it; size and
// hash are filled by HashFile, and ok stays false until the whole file was read without error.
struct Version {
  const fs::path* local;
  uint64_t size;
  unsigned char hash[kSha256Size];
  bool ok;
};

// Read in blocks rather than mapped, so that a file too large to map still gets its hash.
void HashFile(Version* v) {
  // When the file cannot be opened, ok is false and size and hash are left as they were.
  FILE* in = OpenFile(*v->local, "rb");
  v->ok = in != nullptr;
  if (!in) return;
  Sha256 state;
  Sha256Init(&state);
  std::vector<unsigned char> block(kHashBlock);
  // The size is counted from the bytes actually read, so size and hash always describe the same
  // content.
  v->size = 0;
  for (size_t got; (got = fread(block.data(), 1, block.size(), in)) > 0;) {
    Sha256Update(&state, block.data(), got);
    v->size += got;
  }
  // A read error also ends the loop, as end of file does; ferror tells the two apart, and
  // PlanDeltas stops on ok == false.
  v->ok = !ferror(in);
  fclose(in);
  Sha256Final(&state, v->hash);
}

// Hashes every version, several files at once.
void HashAll(std::vector<Version>* versions, int jobs) {
  // A shared counter: each thread claims the next unhashed index with an atomic increment, so each
  // version is hashed exactly once, whichever thread takes it.
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next++; i < versions->size(); i = next++) HashFile(&(*versions)[i]);
  };
  std::vector<std::thread> pool;
  // Starts jobs - 1 extra threads, and never more than versions - 1, because the calling thread
  // works too. For example, jobs 8 with 3 versions gives 2 extra threads plus the caller; with
  // jobs 1 the caller works alone.
  for (int t = 1; t < jobs && static_cast<size_t>(t) < versions->size(); ++t) pool.emplace_back(run);
  run();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace

// Walks arguments() in the order given instead of using as<>(), so that every repetition of the
// option is kept.
std::vector<fs::path> PathOptions(const cxxopts::ParseResult& args, const std::string& name) {
  std::vector<fs::path> paths;
  for (const cxxopts::KeyValue& given : args.arguments()) {
    if (given.key() == name) paths.push_back(PathFromArgument(given.value().c_str()));
  }
  return paths;
}

// Runs CompareTrees once per old tree against the same new tree. Carried items are keyed by
// pointers into new_tree, so new_tree must not change while the result is in use.
TreeDiff CompareTreesWithEach(const std::vector<std::vector<TreeEntry>>& old_trees,
                              const std::vector<TreeEntry>& new_tree) {
  TreeDiff merged;
  std::map<const TreeEntry*, DiffKind> kinds;
  std::set<std::string> removed_keys, notes, errors;
  for (const std::vector<TreeEntry>& old_tree : old_trees) {
    TreeDiff diff = CompareTrees(old_tree, new_tree);
    // Each comparison overwrites this, so the settings come from the last old tree; with no old
    // trees they stay at their default.
    merged.settings = diff.settings;
    for (const DiffItem& item : diff.carried) {
      auto found = kinds.find(item.entry);
      // Changed against one version and new to another reads as changed.
      if (found == kinds.end()) {
        // The first kind recorded for an entry is kept, unless it is kNew. For example, kNew
        // against A and then changed against B gives changed, while a later kNew never replaces a
        // changed.
        kinds.emplace(item.entry, item.kind);
      } else if (found->second == DiffKind::kNew) {
        found->second = item.kind;
      }
    }
    for (size_t i = 0; i < diff.removed.size(); ++i) {
      // A temporary file entry, built only to get the MatchKey of the removed name. A file removed
      // against two versions is listed once, with the names from the first version that listed it.
      TreeEntry as_entry;
      as_entry.folder = false;
      as_entry.name = diff.removed[i];
      if (removed_keys.insert(MatchKey(as_entry)).second) {
        merged.removed.push_back(diff.removed[i]);
        // removed and removed_shown are parallel vectors, so both are pushed at the same index.
        merged.removed_shown.push_back(diff.removed_shown[i]);
      }
    }
    for (const std::string& text : diff.notes) AddOnce(&merged.notes, &notes, text);
    for (const std::string& text : diff.errors) AddOnce(&merged.errors, &errors, text);
  }
  // Walks new_tree instead of the map, so that carried follows new_tree's order and not the order
  // of the map's pointer keys.
  for (const TreeEntry& e : new_tree) {
    auto found = kinds.find(&e);
    if (found != kinds.end()) merged.carried.push_back({found->second, &e});
  }
  return merged;
}

bool PlanDeltas(const std::vector<fs::path>& old_roots, const fs::path& new_root, uint64_t min_size, int level,
                int jobs, DeltaPlan* plan, std::string* error) {
  // The plan always starts empty, even when the call fails later.
  plan->clear();
  std::vector<TreeEntry> new_tree;
  // Sized once and never resized, so the TreeEntry pointers stored in old_by_key stay valid.
  std::vector<std::vector<TreeEntry>> old_trees(old_roots.size());
  if (!CollectTree(new_root, &new_tree, error)) return false;
  std::vector<std::map<std::string, const TreeEntry*>> old_by_key(old_roots.size());
  for (size_t k = 0; k < old_roots.size(); ++k) {
    if (!CollectTree(old_roots[k], &old_trees[k], error)) return false;
    // When two entries share a MatchKey, emplace keeps the first one.
    for (const TreeEntry& e : old_trees[k]) old_by_key[k].emplace(MatchKey(e), &e);
  }
  // Each candidate with its earlier versions; a file that some version lacks goes whole, so a
  // player of that version gets it.
  std::vector<std::pair<const TreeEntry*, std::vector<Version>>> candidates;
  uint64_t total = 0;
  for (const TreeEntry& e : new_tree) {
    // Skips folders, start-up files, files under min_size and files over kMaxDeltaFileSize.
    if (e.folder || IsStartUpFile(e) || e.size < min_size || e.size > kMaxDeltaFileSize) continue;
    // Index 0 is always the new file; the old versions follow in the order of old_roots.
    std::vector<Version> versions{{&e.local, 0, {}, false}};
    bool everywhere = true;
    for (const auto& by_key : old_by_key) {
      auto found = by_key.find(MatchKey(e));
      // Once a version lacks the file, has it as a folder, or has it too large, everywhere stays
      // false and no further versions are added.
      everywhere = everywhere && found != by_key.end() && !found->second->folder &&
                   found->second->size <= kMaxDeltaFileSize;
      if (everywhere) versions.push_back({&found->second->local, 0, {}, false});
    }
    if (!everywhere) continue;
    candidates.emplace_back(&e, std::move(versions));
    // The total counts the new files' sizes for the progress line only; it is fixed before any
    // hashing.
    total += e.size;
  }
  const bool shown = !candidates.empty() && !IsQuiet() && IsTerminal(Stream::kErr);
  uint64_t done = 0;
  for (auto& [entry, versions] : candidates) {
    const TreeEntry& e = *entry;
    if (shown) ShowProgress(FormatPackProgress(done, total, "making deltas"));
    done += e.size;
    HashAll(&versions, jobs);
    for (const Version& v : versions) {
      // One unreadable version aborts the whole plan; the progress line is ended first so that the
      // error is not printed over it.
      if (!v.ok) {
        if (shown) EndProgress();
        *error = ShowPath(*v.local) + ": cannot read the file";
        return false;
      }
    }
    // One delta per distinct old content; a version that already has the new file needs none.
    std::vector<const Version*> bases;
    for (size_t i = 1; i < versions.size(); ++i) {
      const Version& v = versions[i];
      // Two contents count as equal when both size and SHA-256 match.
      bool same_as_new = v.size == versions[0].size && memcmp(v.hash, versions[0].hash, kSha256Size) == 0;
      bool seen = std::any_of(bases.begin(), bases.end(), [&](const Version* b) {
        return b->size == v.size && memcmp(b->hash, v.hash, kSha256Size) == 0;
      });
      // For example, with old A equal to old B and old C equal to the new file, bases is [A].
      if (!same_as_new && !seen) bases.push_back(&v);
    }
    // With no bases, every old version already equals the new file; with more than kMaxDeltaBases,
    // the file goes whole.
    if (bases.empty() || bases.size() > kMaxDeltaBases) continue;
    MappedFile new_file;
    if (!new_file.Open(e.local)) continue;  // no room to map it: the file goes whole
    std::vector<DeltaBaseStream> streams;
    bool made = true;
    // old_file is scoped to one iteration, so only one base is open beside the new file at a time.
    for (const Version* base : bases) {
      MappedFile old_file;
      DeltaBaseStream stream;
      stream.size = base->size;
      memcpy(stream.hash, base->hash, kSha256Size);
      DeltaStreamStats stats;
      // The && short-circuit skips the remaining bases after the first failure; the file is then
      // left out of the plan and goes whole, with no error.
      made = made && old_file.Open(*base->local) &&
             MakeDeltaStream(DeltaBytes{old_file.data(), old_file.size()}, DeltaBytes{new_file.data(), new_file.size()},
                             level, jobs, &stream.stream, &stats);
      if (!made) break;
      streams.push_back(std::move(stream));
    }
    DeltaChoice choice;
    // When made is true, this count equals bases.size().
    choice.bases = static_cast<uint32_t>(streams.size());
    choice.size = new_file.size();
    // BuildDeltaData gets the new file's hash. If it fails, the file is simply left out of the
    // plan.
    if (made && BuildDeltaData(streams, new_file.size(), versions[0].hash, &choice.data)) {
      // Keyed by archive name, the key that WriteArchive looks up.
      plan->emplace(e.name, std::move(choice));
    }
  }
  if (shown) EndProgress();
  return true;
}

bool TruncateOpenFile(FILE* file, int64_t size) {
  // Flushes first so that bytes buffered by stdio reach the descriptor before the cut; otherwise a
  // later flush could write them past the new end.
  if (fflush(file) != 0) return false;
#ifdef _WIN32
  return _chsize_s(_fileno(file), size) == 0;
#else
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
#endif
}
