// mkupdate pack: checks a folder as check does, then packs it behind a bare updater stub.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "compress_pool.h"
#include "folder_check.h"
#include "left_out.h"
#include "old_versions.h"
#include "options.h"
#include "outputs.h"
#include "own_stub.h"
#include "pack_summary.h"
#include "payload/archive_writer.h"
#include "tool.h"
#include "tree_diff.h"
#include "updater_file.h"

namespace {

// Suffix of the work folder that pack --from makes beside --out.
constexpr char kDiffSuffix[] = ".diff";
// File contents each compressing thread may hold ahead of the writer.
constexpr uint64_t kAheadBytesPerJob = 64u << 20;

// Upper bound for --jobs and for the default.
constexpr int kMaxJobs = 256;

int DefaultJobs() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may give 0, which becomes 1; more than 256 cores gives 256.
  return cores == 0 ? 1 : cores > static_cast<unsigned>(kMaxJobs) ? kMaxJobs : static_cast<int>(cores);
}

bool IsTopLevel(const std::string& name) { return FindCharMb(name.c_str(), '\\') == nullptr; }
bool StartsUp(const TreeEntry& e) { return !e.folder && IsTopLevel(e.name) && IsConfigName(e.name.c_str()); }

// Configuration files first, then every folder (each before the folders inside it), then the
// remaining files: start-up finds its files at once and stops at the first folder in a folder.
std::vector<const TreeEntry*> OrderEntries(const std::vector<TreeEntry>& collected) {
  // Each of the three passes keeps collected's order, so folders appear in the order CollectTree
  // gave them.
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

// Progress in bytes on a terminal: after each entry, and while a large file streams through the
// writer, from a thread that reads how far the writer has read it.
class PackProgress {
 public:
  // The ticker thread runs only when progress is shown: not quiet, and standard error is a
  // terminal.
  explicit PackProgress(uint64_t total) : total_(total), shown_(!IsQuiet() && IsTerminal(Stream::kErr)) {
    if (shown_) ticker_ = std::thread([this] { Tick(); });
  }
  ~PackProgress() {
    if (!shown_) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    ticker_.join();
    EndProgress();
  }
  // Set and cleared under the lock. WriteArchive clears it before fclose, so the ticker never asks
  // the position of a closed stream.
  void Streaming(FILE* in) {
    std::lock_guard<std::mutex> hold(lock_);
    streaming_ = in;
  }
  void Done(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    streaming_ = nullptr;
    done_ += bytes;
    // Shows progress right away, without waiting for the next tick.
    if (shown_) ShowProgress(FormatPackProgress(done_, total_));
  }

 private:
  void Tick() {
    std::unique_lock<std::mutex> hold(lock_);
    // wait_for returns true once stopping_ is set, which ends the loop; every 250 ms otherwise, it
    // shows done_ plus how far the streaming file has been read, with a negative position counted
    // as 0.
    while (!wake_.wait_for(hold, std::chrono::milliseconds(kTickMs), [this] { return stopping_; })) {
      int64_t read = streaming_ ? TellFile64(streaming_) : 0;
      ShowProgress(FormatPackProgress(done_ + static_cast<uint64_t>(read > 0 ? read : 0), total_));
    }
  }
  static constexpr int kTickMs = 250;
  const uint64_t total_;
  const bool shown_;
  uint64_t done_ = 0;
  FILE* streaming_ = nullptr;
  bool stopping_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread ticker_;
};

// The pool compresses every file that is compressed in one piece; larger ones stream through
// the writer itself. The settings file goes in as check converted it.
std::vector<CompressPool::Job> PoolJobs(const std::vector<const TreeEntry*>& entries, const FolderCheck& check) {
  // One job per entry, at the same index; WriteArchive relies on pool_jobs[i] belonging to
  // entries[i].
  std::vector<CompressPool::Job> jobs;
  for (const TreeEntry* e : entries) {
    // The settings file's job carries check.settings_bytes and their size, so it is compressed
    // from the converted bytes, not from disk.
    const bool settings = !e->folder && check.has_settings && e->name == check.settings_name;
    const uint64_t size = settings ? check.settings_bytes.size() : e->size;
    // Pooled when it is the settings file or a file that CompressesWhole accepts; folders are
    // never pooled and have size 0.
    jobs.push_back({settings || (!e->folder && CompressesWhole(size)), &e->local,
                    settings ? &check.settings_bytes : nullptr, e->folder ? 0 : size});
  }
  return jobs;
}

// One line of the result for a file that goes as a delta (nothing with --quiet).
void ReportDelta(const std::string& shown, const DeltaChoice& delta, uint64_t whole) {
  if (IsQuiet()) return;
  Say("delta      " + shown + ": " + std::to_string(delta.data.size()) + " bytes from " + std::to_string(delta.bases) +
      " earlier version" + (delta.bases == 1 ? "" : "s") + " instead of " + std::to_string(whole) + " whole");
}

// Writes the stub and the archive into `out`; false with the message printed. A file of
// `deltas` goes as its delta entry when that is smaller than the file compressed whole.
bool WriteArchive(FILE* out, const std::string& stub, int level, int jobs,
                  const std::vector<const TreeEntry*>& entries, const FolderCheck& check, const DeltaPlan& deltas,
                  uint64_t* delta_entries) {
  // The stub comes first; the archive follows it in the same file.
  if (fwrite(stub.data(), 1, stub.size(), out) != stub.size()) {
    return Fail("cannot write the output: " + LastSystemReason()), false;
  }
  ArchiveWriter writer;
  if (BeginArchive(&writer, out, level) != 0) return Fail(writer.error), false;
  uint64_t total = 0;
  // Multiplying by !e->folder makes every folder count 0.
  for (const TreeEntry* e : entries) total += e->size * !e->folder;
  PackProgress progress(total);
  std::vector<CompressPool::Job> pool_jobs = PoolJobs(entries, check);
  // Bounds the bytes held ahead at 64 MiB per job, so 4 jobs give 256 MiB.
  CompressPool pool(level, pool_jobs, jobs, kAheadBytesPerJob * static_cast<uint64_t>(jobs));
  int64_t longest = 0;  // the output's length before a whole entry gave way to a delta
  for (size_t i = 0; i < entries.size(); ++i) {
    const TreeEntry* e = entries[i];
    // Looked up by archive name, the key of DeltaPlan.
    auto delta = e->folder ? deltas.end() : deltas.find(e->name);
    int result;
    if (e->folder) {
      result = AddFolderEntry(&writer, e->name.c_str());
    } else if (pool_jobs[i].pooled) {
      CompressedData data;
      std::string error;
      // Takes the compressed result for entry i; a compression error ends the pack.
      if (!pool.Take(i, &data, &error)) return Fail(error), false;
      // The delta goes in only when it is strictly smaller than the compressed data; at equal size
      // the file goes whole.
      if (delta != deltas.end() && delta->second.data.size() < data.size) {
        result = AddDeltaEntry(&writer, e->name.c_str(), delta->second.data.data(), delta->second.data.size(),
                               e->filetime);
        ReportDelta(e->shown, delta->second, data.size);
        ++*delta_entries;
      } else {
        result = AddCompressedFileEntry(&writer, e->name.c_str(), static_cast<size_t>(pool_jobs[i].size), data,
                                        e->filetime);
      }
      // Freed in both branches, after the entry was written.
      FreeCompressed(&data);
    } else {
      FILE* in = OpenFile(e->local, "rb");
      if (!in) return Fail(ShowPath(e->local) + ": cannot open the file: " + LastSystemReason()), false;
      // Lets the ticker show progress inside this file while it streams.
      progress.Streaming(in);
      // Where this entry starts in the output, to seek back to if a delta replaces it.
      int64_t before = TellFile64(out);
      result = AddFileEntryFromStream(&writer, e->name.c_str(), in, e->size, e->filetime);
      progress.Streaming(nullptr);
      fclose(in);
      // A file compressed as it streams: its whole size is known once written, and a smaller
      // delta then takes its place.
      int64_t after = TellFile64(out);
      // The entry's length minus its name with the final zero, the header overhead and the time
      // stamp leaves the compressed data alone, comparable with the delta's size.
      uint64_t whole = static_cast<uint64_t>(after - before) - (e->name.size() + 1) - kHeaderOverhead - kTimeStampSize;
      // Only a whole entry that was written successfully can give way to a delta.
      if (result == 0 && delta != deltas.end() && delta->second.data.size() < whole) {
        // The delta is written over the whole entry from `before`, so the older bytes past its end
        // remain; longest remembers how far the output reached.
        longest = std::max(longest, after);
        // A failed seek gives -1, which the result check below reports.
        result = SeekFile64(out, before, SEEK_SET) == 0
                     ? AddDeltaEntry(&writer, e->name.c_str(), delta->second.data.data(), delta->second.data.size(),
                                     e->filetime)
                     : -1;
        ReportDelta(e->shown, delta->second, whole);
        ++*delta_entries;
      }
    }
    // writer.error holds the message, and the file's path is added.
    if (result != 0) return Fail(std::string(writer.error) + " (" + ShowPath(e->local) + ")"), false;
    // Counts the file's size on disk, even when a delta or the converted settings went in.
    if (!e->folder) progress.Done(e->size);
  }
  if (FinishArchive(&writer) != 0) return Fail(writer.error), false;
  int64_t end = TellFile64(out);
  // A cut is needed only when a discarded whole entry reached past the final end. For example, if
  // a whole entry ended at 900 MB but the archive finishes at 600 MB, the file is cut at 600 MB.
  if (longest > end && !TruncateOpenFile(out, end)) {
    return Fail("cannot write the output: " + LastSystemReason()), false;
  }
  return true;
}

// The folder pack --from packs: mkupdate diff's output in a folder of this run's own beside
// --out, removed on every way out.
struct DiffFolder {
  // Empty until MakeWorkFolder succeeds; the destructor then removes it.
  fs::path folder;
  int large_changed = 0;  // changed files large enough to go as deltas
  // Gives 0, or the exit code from Fail or WriteDiffFolder.
  int Make(const std::vector<fs::path>& old_roots, const fs::path& new_root, const fs::path& out,
           const fs::path& settings, uint64_t delta_min) {
    std::string error;
    if (!MakeWorkFolder(out, kDiffSuffix, &folder, &error)) return Fail(error);
    return WriteDiffFolder(old_roots, new_root, folder, settings, &large_changed, delta_min);
  }
  ~DiffFolder() {
    std::error_code code;
    if (folder.empty()) return;
    // Removed first and only then taken off the interrupt list, so an interrupt between the two
    // steps still removes it.
    fs::remove_all(folder, code);
    KeepWhenInterrupted(folder);
  }
};

}  // namespace

int RunPack(int argc, char** argv) {
  // The start time, for the seconds shown in the summary.
  const auto started = std::chrono::steady_clock::now();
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
                   "smaller than the file compressed whole and the stub applies deltas",
      cxxopts::value<uint64_t>()->default_value(std::to_string(kDefaultDeltaMin)), "N")(
      "no-delta", "with --from: every changed file goes whole");
  options.AllowQuiet();
  options.AddPositional("DIR", "the folder to pack: install.env, insttscr.rct and the game's files");
  options.Require({"out", "DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  // No result means help was printed (exit code 0) or a usage mistake was reported (kExitUsage).
  if (!args) return exit_code;
  // Before any thread starts, so that every thread leaves Ctrl-C to the one that cleans up.
  CatchInterrupts();
  int level = (*args)["level"].as<int>();
  if (level < 1 || level > GetMaxCompressionLevel()) {
    WriteLine(Stream::kErr, "mkupdate pack: --level " + std::to_string(level) +
                                ": not a level of this build (see mkupdate pack --help)");
    return kExitUsage;
  }
  int jobs = (*args)["jobs"].as<int>();
  if (jobs < 1 || jobs > kMaxJobs) {
    WriteLine(Stream::kErr, "mkupdate pack: --jobs " + std::to_string(jobs) + ": give 1 to " +
                                std::to_string(kMaxJobs) + " (see mkupdate pack --help)");
    return kExitUsage;
  }
  // Tells a stub given on the command line apart from the default one beside the tool.
  const bool stub_given = (*args).count("stub") > 0;
  fs::path stub_path = stub_given ? PathOption(*args, "stub") : StubBesideTool();
  fs::path out = PathOption(*args, "out");
  fs::path root = PathOption(*args, "DIR");

  std::error_code code;
  // Compares both as text and with fs::equivalent; an error from equivalent (for example, when
  // --out does not exist yet) counts as not equal.
  if (out == stub_path || fs::equivalent(out, stub_path, code)) {
    return Fail(ShowPath(out) + ": --out names the stub itself; the stub would be overwritten");
  }
  // Only the default stub gets this hint; a given stub that is missing is reported when it is
  // read.
  if (!stub_given && (stub_path.empty() || !fs::exists(stub_path, code))) {
    return Fail("no updater stub beside mkupdate at " +
                (stub_path.empty() ? std::string("its own folder") : ShowPath(stub_path)) + "; give --stub");
  }
  std::string stub;
  if (!ReadWholeFile(stub_path, &stub)) {
    return Fail(ShowPath(stub_path) + ": cannot read the stub: " +
                (fs::exists(stub_path, code) ? LastSystemReason() : std::string("no such file")));
  }
  std::string judged = JudgeStub(stub);
  if (!judged.empty()) return Fail(ShowPath(stub_path) + ": not a bare updater stub: " + judged);
  std::string stub_version = StubVersion(stub);
  // A different version only warns; a stub without a readable version gets no warning.
  if (!stub_version.empty() && stub_version != ToolVersion()) {
    Note("mkupdate: warning: " + ShowPath(stub_path) + " is version " + stub_version + ", this mkupdate is " +
         ToolVersion());
  }

  for (const char* option : {"env", "delta-min", "no-delta"}) {
    // Each of these options is rejected when it is given without --from.
    if ((*args).count(option) && !(*args).count("from")) {
      WriteLine(Stream::kErr, std::string("mkupdate pack: --") + option + " goes with --from (see mkupdate pack --help)");
      return kExitUsage;
    }
  }
  if (!fs::is_directory(root, code)) {
    return Fail(ShowPath(root) + ": " + (fs::exists(root, code) ? "not a folder" : "no such folder"));
  }
  DiffFolder from;
  // root may be replaced by the diff folder, but PlanDeltas needs the real new folder.
  const fs::path new_root = root;
  const std::vector<fs::path> olds = PathOptions(*args, "from");
  if (!olds.empty()) {
    fs::path settings = PathOption(*args, "env");
    int made = from.Make(olds, root, out, settings, (*args)["delta-min"].as<uint64_t>());
    if (made != 0) return made;
    // The diff folder, written beside --out, is packed instead of DIR.
    root = from.folder;
  }
  std::vector<TreeEntry> collected;
  std::string error;
  if (!CollectTree(root, &collected, &error) || !CapTimeStamps(&collected, &error)) return Fail(error);
  for (const std::string& name : LeaveOutOutput(&collected, root, out)) {
    // The output is removed from the entries when it lies inside the packed folder.
    Note("mkupdate: note: " + name + ": the output lies inside the packed folder; left out of the pack");
  }
  std::vector<std::string> litter = LeaveOutLitter(&collected);
  if (!litter.empty()) {
    std::string names;
    for (const std::string& name : litter) names += (names.empty() ? "" : ", ") + name;
    Note("mkupdate: note: left out of the pack (files Windows or macOS make by themselves): " + names);
  }
  FolderCheck check = CheckFolder(collected);
  // With --strict, warnings count as errors.
  int errors = PrintFindings(check, (*args).count("strict") > 0);
  if (errors > 0 && !(*args).count("force")) {
    return Fail(std::to_string(errors) + " error" + (errors == 1 ? "" : "s") +
                " above; nothing written (--force packs anyway)");
  }
  if (errors > 0) {
    WriteLine(Stream::kErr, "mkupdate: packing despite " + std::to_string(errors) + " error" +
                                (errors == 1 ? "" : "s") + " above (--force)");
  }
  for (const TreeEntry& e : collected) {
    // Entries that are not convertible, or not regular files, stop the pack even with --force.
    if (!e.convertible || !e.regular) return Fail(e.shown + ": cannot be packed, not even with --force");
  }

  // An updater that takes a delta entry for damage never gets one.
  DeltaPlan deltas;
  // Deltas are wanted only with --from, without --no-delta, and when the diff found at least one
  // large changed file.
  const bool deltas_wanted = !olds.empty() && !(*args).count("no-delta") && from.large_changed > 0;
  if (deltas_wanted && !StubAppliesDeltas(stub)) {
    Note("mkupdate: note: " + ShowPath(stub_path) + " cannot apply delta entries; changed files go whole (no need "
         "for --no-delta)");
  } else if (deltas_wanted &&
             !PlanDeltas(olds, new_root, (*args)["delta-min"].as<uint64_t>(), level, jobs, &deltas, &error)) {
    return Fail(error);
  }

  std::vector<const TreeEntry*> entries = OrderEntries(collected);
  TemporaryOutput part;
  // The temporary is created only after every check and the delta plan, so an earlier failure
  // writes nothing.
  if (!part.Create(out, &error)) return Fail(error);
  uint64_t delta_entries = 0;
  bool written = WriteArchive(part.file(), stub, level, jobs, entries, check, deltas, &delta_entries);
  // The output's length is read before Commit closes the file.
  uint64_t bytes_out = static_cast<uint64_t>(TellFile64(part.file()));
  // On failure, part's destructor removes the temporary, and the messages were already printed.
  if (!written) return kExitFailure;
  if (!part.Commit(&error)) return Fail(error);
  // Files, folders and bytes in start at 0 and are counted below; the seconds are set after that.
  PackTotals totals{ShowPath(out), 0, 0, 0, bytes_out, 0.0, ShowPath(stub_path), stub_version, delta_entries};
  for (const TreeEntry* e : entries) {
    totals.files += !e->folder;
    totals.folders += e->folder;
    totals.bytes_in += e->folder ? 0 : e->size;
  }
  totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!IsQuiet()) Say(FormatPackSummary(totals));
  return 0;
}
