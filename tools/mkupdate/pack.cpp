// mkupdate pack: checks a folder as check does, then packs it behind a bare updater stub.
#include <algorithm>
#include <ctime>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <thread>

#include "compress_pool.h"
#include "folder_check.h"
#include "old_versions.h"
#include "options.h"
#include "own_stub.h"
#include "payload/archive_writer.h"
#include "tool.h"
#include "tree_diff.h"
#include "updater_file.h"

namespace {

constexpr char kPartSuffix[] = ".part";
constexpr char kDiffSuffix[] = ".diff";
constexpr time_t kQuietProgressSeconds = 5;  // without a terminal, progress only for long packs
constexpr int kProgressStepPercent = 10;
// File contents each compressing thread may hold ahead of the writer.
constexpr uint64_t kAheadBytesPerJob = 64u << 20;

constexpr int kMaxJobs = 256;

int DefaultJobs() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > static_cast<unsigned>(kMaxJobs) ? kMaxJobs : static_cast<int>(cores);
}

bool IsTopLevel(const std::string& name) { return FindCharMb(name.c_str(), '\\') == nullptr; }
bool StartsUp(const TreeEntry& e) { return !e.folder && IsTopLevel(e.name) && IsConfigName(e.name.c_str()); }

// Configuration files first, then every folder (each before the folders inside it), then the
// remaining files: start-up finds its files at once and stops at the first folder in a folder.
std::vector<const TreeEntry*> OrderEntries(const std::vector<TreeEntry>& collected) {
  std::vector<const TreeEntry*> ordered;
  for (const TreeEntry& e : collected) {
    if (StartsUp(e)) ordered.push_back(&e);
  }
  for (const TreeEntry& e : collected) {
    if (e.folder) ordered.push_back(&e);
  }
  for (const TreeEntry& e : collected) {
    if (!e.folder && !StartsUp(e)) ordered.push_back(&e);
  }
  return ordered;
}

struct PackProgress {
  uint64_t total;
  uint64_t done;
  int shown_percent;
  bool terminal;
  time_t started;
};

void ShowPackProgress(PackProgress* progress) {
  int percent = progress->total ? static_cast<int>(progress->done * 100 / progress->total) : 100;
  if (progress->terminal) {
    fprintf(stderr, "\rpacking %3d%% (%llu of %llu MB)", percent,
            static_cast<unsigned long long>(progress->done >> 20),
            static_cast<unsigned long long>(progress->total >> 20));
    fflush(stderr);
  } else if (time(nullptr) - progress->started >= kQuietProgressSeconds &&
             percent >= progress->shown_percent + kProgressStepPercent) {
    fprintf(stderr, "packing %d%%\n", percent);
    progress->shown_percent = percent;
  }
}

// The pool compresses every file that is compressed in one piece; larger ones stream through
// the writer itself. The settings file goes in as check converted it.
std::vector<CompressPool::Job> PoolJobs(const std::vector<const TreeEntry*>& entries, const FolderCheck& check) {
  std::vector<CompressPool::Job> jobs;
  for (const TreeEntry* e : entries) {
    const bool settings = !e->folder && check.has_settings && e->name == check.settings_name;
    const uint64_t size = settings ? check.settings_bytes.size() : e->size;
    jobs.push_back({settings || (!e->folder && CompressesWhole(size)), &e->local,
                    settings ? &check.settings_bytes : nullptr, e->folder ? 0 : size});
  }
  return jobs;
}

void ReportDelta(const std::string& shown, const DeltaChoice& delta, uint64_t whole) {
  printf("delta      %s: %llu bytes from %u earlier version%s instead of %llu whole\n", shown.c_str(),
         static_cast<unsigned long long>(delta.data.size()), delta.bases, delta.bases == 1 ? "" : "s",
         static_cast<unsigned long long>(whole));
}

// Writes the stub and the archive into `out`; false with the message printed. A file of
// `deltas` goes as its delta entry when that is smaller than the file compressed whole.
bool WriteArchive(FILE* out, const std::string& stub, int level, int jobs,
                  const std::vector<const TreeEntry*>& entries, const FolderCheck& check, const DeltaPlan& deltas) {
  if (fwrite(stub.data(), 1, stub.size(), out) != stub.size()) return Fail("cannot write the output"), false;
  ArchiveWriter writer;
  if (BeginArchive(&writer, out, level) != 0) return Fail(writer.error), false;
  PackProgress progress{0, 0, 0, false, time(nullptr)};
#ifndef _WIN32
  progress.terminal = isatty(2) != 0;
#endif
  for (const TreeEntry* e : entries) progress.total += e->size * !e->folder;
  std::vector<CompressPool::Job> pool_jobs = PoolJobs(entries, check);
  CompressPool pool(level, pool_jobs, jobs, kAheadBytesPerJob * static_cast<uint64_t>(jobs));
  int64_t longest = 0;  // the output's length before a whole entry gave way to a delta
  for (size_t i = 0; i < entries.size(); ++i) {
    const TreeEntry* e = entries[i];
    auto delta = e->folder ? deltas.end() : deltas.find(e->name);
    int result;
    if (e->folder) {
      result = AddFolderEntry(&writer, e->name.c_str());
    } else if (pool_jobs[i].pooled) {
      CompressedData data;
      std::string error;
      if (!pool.Take(i, &data, &error)) return Fail(error), false;
      if (delta != deltas.end() && delta->second.data.size() < data.size) {
        result = AddDeltaEntry(&writer, e->name.c_str(), delta->second.data.data(), delta->second.data.size(),
                               e->filetime);
        ReportDelta(e->shown, delta->second, data.size);
      } else {
        result = AddCompressedFileEntry(&writer, e->name.c_str(), static_cast<size_t>(pool_jobs[i].size), data,
                                        e->filetime);
      }
      FreeCompressed(&data);
    } else {
      FILE* in = OpenFile(e->local, "rb");
      if (!in) return Fail(ShowPath(e->local) + ": cannot open the file"), false;
      int64_t before = TellFile64(out);
      result = AddFileEntryFromStream(&writer, e->name.c_str(), in, e->size, e->filetime);
      fclose(in);
      // A file compressed as it streams: its whole size is known once written, and a smaller
      // delta then takes its place.
      int64_t after = TellFile64(out);
      uint64_t whole = static_cast<uint64_t>(after - before) - (e->name.size() + 1) - kHeaderOverhead - kTimeStampSize;
      if (result == 0 && delta != deltas.end() && delta->second.data.size() < whole) {
        longest = std::max(longest, after);
        result = SeekFile64(out, before, SEEK_SET) == 0
                     ? AddDeltaEntry(&writer, e->name.c_str(), delta->second.data.data(), delta->second.data.size(),
                                     e->filetime)
                     : -1;
        ReportDelta(e->shown, delta->second, whole);
      }
    }
    if (result != 0) return Fail(std::string(writer.error) + " (" + ShowPath(e->local) + ")"), false;
    if (!e->folder) {
      progress.done += e->size;
      ShowPackProgress(&progress);
    }
  }
  if (progress.terminal) fputc('\n', stderr);
  if (FinishArchive(&writer) != 0) return Fail(writer.error), false;
  int64_t end = TellFile64(out);
  if (longest > end && !TruncateOpenFile(out, end)) return Fail("cannot write the output"), false;
  return true;
}

// The folder pack --from packs: mkupdate diff's output beside --out, removed on every way out.
struct DiffFolder {
  fs::path folder;
  int Make(const std::vector<fs::path>& old_roots, const fs::path& new_root, const fs::path& out,
           const fs::path& settings) {
    fs::path place = out;
    place += kDiffSuffix;
    std::error_code code;
    if (fs::exists(place, code)) return Fail(ShowPath(place) + ": is in the way of the packing; remove it");
    int made = WriteDiffFolder(old_roots, new_root, place, settings);
    if (fs::exists(place, code)) folder = place;
    return made;
  }
  ~DiffFolder() {
    std::error_code code;
    if (!folder.empty()) fs::remove_all(folder, code);
  }
};

}  // namespace

int RunPack(int argc, char** argv) {
  CommandOptions options("pack", "Checks DIR as mkupdate check does and packs every file and folder of it "
                                 "behind the bare updater stub. Nothing is written when the check finds an error.");
  std::string levels = std::string("compression level, 1 to ") + std::to_string(GetMaxCompressionLevel()) + " (" +
                       GetCompressorName() + (GetMaxCompressionLevel() > 9 ? ")" : "; this build has no libdeflate)");
  options.Add()("stub", "the bare updater (default: the Updata.exe beside mkupdate)", cxxopts::value<std::string>(),
                "FILE")(
      "out", "the updater to write", cxxopts::value<std::string>(), "FILE")(
      "level", levels, cxxopts::value<int>()->default_value(std::to_string(GetMaxCompressionLevel())), "N")(
      "force", "pack even when the check finds errors")("strict", "count warnings as errors")(
      "jobs", "files compressed at once (default: one per processor); the output is the same for any number",
      cxxopts::value<int>()->default_value(std::to_string(DefaultJobs())), "N");
  options.Add()("from",
                "pack only what DIR changed since the folder OLD, as mkupdate diff writes it; once for each earlier "
                "version the update is to bring up to DIR",
                cxxopts::value<std::string>(), "OLD")(
      "env", "with --from: the install.env to carry (default: the one of DIR)", cxxopts::value<std::string>(), "FILE")(
      "delta-min", "with --from: a changed file of at least N bytes that every OLD has goes as a delta when that is "
                   "smaller than the file compressed whole",
      cxxopts::value<uint64_t>()->default_value(std::to_string(kDefaultDeltaMin)), "N")(
      "no-delta", "with --from: every changed file goes whole");
  options.AddPositional("DIR", "the folder to pack: install.env, insttscr.rct and the game's files");
  options.Require({"out", "DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  int level = (*args)["level"].as<int>();
  if (level < 1 || level > GetMaxCompressionLevel()) {
    fprintf(stderr, "mkupdate pack: --level %d: not a level of this build (see mkupdate pack --help)\n", level);
    return kExitUsage;
  }
  int jobs = (*args)["jobs"].as<int>();
  if (jobs < 1 || jobs > kMaxJobs) {
    fprintf(stderr, "mkupdate pack: --jobs %d: give 1 to %d (see mkupdate pack --help)\n", jobs, kMaxJobs);
    return kExitUsage;
  }
  const bool stub_given = (*args).count("stub") > 0;
  fs::path stub_path = stub_given ? PathOption(*args, "stub") : StubBesideTool();
  fs::path out = PathOption(*args, "out");
  fs::path root = PathOption(*args, "DIR");

  std::error_code code;
  if (out == stub_path || fs::equivalent(out, stub_path, code)) {
    return Fail(ShowPath(out) + ": --out names the stub itself; the stub would be overwritten");
  }
  if (!stub_given && (stub_path.empty() || !fs::exists(stub_path, code))) {
    return Fail("no updater stub beside mkupdate at " +
                (stub_path.empty() ? std::string("its own folder") : ShowPath(stub_path)) + "; give --stub");
  }
  std::string stub;
  if (!ReadWholeFile(stub_path, &stub)) return Fail(ShowPath(stub_path) + ": cannot read the stub");
  std::string judged = JudgeStub(stub);
  if (!judged.empty()) return Fail(ShowPath(stub_path) + ": not a bare updater stub: " + judged);
  std::string stub_version = StubVersion(stub);
  if (!stub_version.empty() && stub_version != ToolVersion()) {
    fprintf(stderr, "mkupdate: warning: %s is version %s, this mkupdate is %s\n", ShowPath(stub_path).c_str(),
            stub_version.c_str(), ToolVersion());
  }

  for (const char* option : {"env", "delta-min", "no-delta"}) {
    if ((*args).count(option) && !(*args).count("from")) {
      fprintf(stderr, "mkupdate pack: --%s goes with --from (see mkupdate pack --help)\n", option);
      return kExitUsage;
    }
  }
  DiffFolder from;
  const fs::path new_root = root;
  const std::vector<fs::path> olds = PathOptions(*args, "from");
  if (!olds.empty()) {
    fs::path settings = PathOption(*args, "env");
    int made = from.Make(olds, root, out, settings);
    if (made != 0) return made;
    root = from.folder;
  }
  std::vector<TreeEntry> collected;
  std::string error;
  if (!CollectTree(root, &collected, &error) || !CapTimeStamps(&collected, &error)) return Fail(error);
  FolderCheck check = CheckFolder(collected);
  int errors = PrintFindings(check, (*args).count("strict") > 0);
  if (errors > 0 && !(*args).count("force")) {
    return Fail(std::to_string(errors) + " error" + (errors == 1 ? "" : "s") +
                " above; nothing written (--force packs anyway)");
  }
  if (errors > 0) {
    fprintf(stderr, "mkupdate: packing despite %d error%s above (--force)\n", errors, errors == 1 ? "" : "s");
  }
  for (const TreeEntry& e : collected) {
    if (!e.convertible || !e.regular) return Fail(e.shown + ": cannot be packed, not even with --force");
  }

  DeltaPlan deltas;
  if (!olds.empty() && !(*args).count("no-delta") &&
      !PlanDeltas(olds, new_root, (*args)["delta-min"].as<uint64_t>(), level, jobs, &deltas, &error)) {
    return Fail(error);
  }

  std::vector<const TreeEntry*> entries = OrderEntries(collected);
  fs::path part = out;
  part += kPartSuffix;
  FILE* file = OpenFile(part, "wb");
  if (!file) return Fail(ShowPath(part) + ": cannot create the output");
  bool written = WriteArchive(file, stub, level, jobs, entries, check, deltas);
  written = fclose(file) == 0 && written;
  if (written) {
    fs::rename(part, out, code);
    if (code) written = Fail(ShowPath(out) + ": cannot write the output: " + code.message()) == 0;
  }
  if (!written) {
    fs::remove(part, code);
    return kExitFailure;
  }
  printf("%s: %zu entries packed\n", ShowPath(out).c_str(), entries.size());
  return 0;
}
