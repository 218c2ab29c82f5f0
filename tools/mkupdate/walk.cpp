// Verify and extract: the archive walk with hooks onto this machine's file system.
#include "walk.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "outputs.h"
#include "payload/delta.h"
#include "payload/extract_core.h"
#include "tool.h"
#include "updater_file.h"

namespace {

// The context every hook receives. For verify `root` is empty and `discard` is set. Each message
// slot keeps only the first refusal. WalkUpdater reports `failure` only when the walk stopped on
// it, and reports `time_failure` only after the walk ran through.
struct LocalTarget {
  fs::path root;  // the folder given on the command line
  bool discard;   // verify: inflate and check, write nothing
  std::string failure;       // what the system refused first, with its reason
  std::string time_failure;  // the first time stamp it refused, with the file's name
};

// The first refusal, with the system's reason; the walk names the entry it refused.
void Refused(const std::string& what, std::string* slot) {
  if (slot->empty()) *slot = what + ": " + LastSystemReason();
}

// Its address serves as the output handle under verify, so the walk sees a successful open. The
// handle is never used, because each output hook returns before touching it when `discard` is set.
int g_discard_sink;

// False when the archive name has no local spelling. OpenOutput then gives no handle, RemoveOutput
// does nothing, and ReplaceOutput gives -1.
bool MapPath(void* context, const char* path, fs::path* local) {
  LocalTarget* target = static_cast<LocalTarget*>(context);
  // The walk joins names to an empty folder, so every path starts with one backslash.
  return ArchiveNameToPath(target->root, path[0] == '\\' ? path + 1 : path, local);
}

LocalTarget* Target(void* context) { return static_cast<LocalTarget*>(context); }

void* AllocBlock(void*, size_t size) { return malloc(size); }
void ReleaseBlock(void*, void* block) { free(block); }

// A name with no local spelling returns null without filling `failure`, so WalkUpdater reports the
// walk's own status for it rather than a system reason.
void* OpenOutput(void* context, const char* path) {
  if (Target(context)->discard) return &g_discard_sink;
  fs::path local;
  if (!MapPath(context, path, &local)) return nullptr;
  FILE* file = OpenFile(local, "wb");
  if (!file) Refused("cannot be written", &Target(context)->failure);
  return file;
}

// Under verify it reports every byte as written, so inflation runs to the end and still checks
// size and check value. A short fwrite returns the short count after recording the system's
// reason.
size_t WriteOutput(void* context, void* file, const void* data, size_t size) {
  if (Target(context)->discard) return size;
  size_t written = fwrite(data, 1, size, static_cast<FILE*>(file));
  if (written != size) Refused("cannot be written", &Target(context)->failure);
  return written;
}

// Gives 0 or -1; a failed fclose also counts as a refused write.
int CloseOutput(void* context, void* file) {
  if (Target(context)->discard) return 0;
  if (fclose(static_cast<FILE*>(file)) == 0) return 0;
  Refused("cannot be written", &Target(context)->failure);
  return -1;
}

// Errors are ignored, since the temporary may never have been created.
void RemoveOutput(void* context, const char* path) {
  fs::path local;
  std::error_code ignored;
  if (!Target(context)->discard && MapPath(context, path, &local)) fs::remove(local, ignored);
}

// Through the handle that wrote the file: a second open of it would meet Windows' sharing rules.
void SetOutputTime(void* context, void* file, const char* path, uint64_t filetime) {
  if (Target(context)->discard) return;
  fs::path local;
  if (!SetOpenFileTime(static_cast<FILE*>(file), filetime) && Target(context)->time_failure.empty() &&
      MapPath(context, path, &local)) {
    std::string shown = ShowPath(local);
    // Named as the file it becomes, not as the temporary that the walk writes first.
    const size_t dot = shown.rfind('.');
    Target(context)->time_failure = (dot == std::string::npos ? shown : shown.substr(0, dot)) +
                                    ": the time stamp cannot be set: " + LastSystemReason();
  }
}

// Moves the finished temporary over the target. A refusal records MoveIntoPlace's own reason
// instead of the last system error.
int ReplaceOutput(void* context, const char* temporary, const char* target) {
  if (Target(context)->discard) return 0;
  fs::path from, to;
  if (!MapPath(context, temporary, &from) || !MapPath(context, target, &to)) return -1;
  std::string reason;
  if (MoveIntoPlace(from, to, &reason)) return 0;
  if (Target(context)->failure.empty()) Target(context)->failure = "cannot be written: " + reason;
  return -1;
}

// create_directory returns false with no error code when the folder already exists, so an existing
// folder is not a failure.
void MakeFolder(void* context, const char* path) {
  fs::path local;
  std::error_code code;
  if (Target(context)->discard || !MapPath(context, path, &local)) return;
  if (!fs::create_directory(local, code) && code && Target(context)->failure.empty()) {
    Target(context)->failure = "cannot create the folder: " + ReasonOf(code);
  }
}

// The first file of the payload that is already there below `root`; empty when none is. A delta
// entry counts only when it is to be written (`deltas`, extract with --base).
std::string FirstExisting(const fs::path& path, const fs::path& root, bool deltas) {
  UpdaterFile updater;
  ArchiveSource source;
  if (!OpenUpdater(path, &updater, &source)) return "";
  EntryHeader header;
  std::string found;
  while (found.empty() && ReadEntryHeaderWithDeltas(&source, &header) == HeaderResult::Entry) {
    fs::path local;
    std::error_code code;
    bool folder = header.file_size == kFolderFileSize;
    if ((deltas || !IsDeltaEntry(header)) && ArchiveNameToPath(root, header.name, &local) && fs::exists(local, code) &&
        !(folder && fs::is_directory(local, code))) {
      found = ShowPath(local);
    }
    // Folder entries have no time stamp or data, so only file and delta entries skip their stamp
    // and stored bytes.
    if (!folder) source.skip(source.context, kTimeStampSize + static_cast<uint64_t>(header.stored_size));
  }
  fclose(updater.file);
  return found;
}

// "1 delta", "2 deltas".
std::string Counted(uint32_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// In any one run only one counter can grow. `checked` grows under verify, `applied` under extract
// with a base, and `passed` under extract without one.
struct DeltaWalk {
  uint32_t checked = 0;  // verify: structure checked
  uint32_t applied = 0;  // extract with --base: written
  uint32_t passed = 0;   // extract without --base: named and passed over
};

// The base and the output of one delta entry, read and written with stdio.
struct DeltaFiles {
  FILE* base = nullptr;
  FILE* output = nullptr;
  uint64_t base_position = 0;
};

// read_base seeks only when `offset` differs from where the last read ended. For example, 100
// bytes read at 0 leave the position at 100, so a following read at 100 needs no seek. A short
// read gives -1.
DeltaHooks DeltaHooksOver(DeltaFiles* files) {
  DeltaHooks hooks{};
  hooks.context = files;
  hooks.alloc = AllocBlock;
  hooks.release = ReleaseBlock;
  hooks.read_base = [](void* context, uint64_t offset, void* buffer, size_t size) -> int {
    DeltaFiles* f = static_cast<DeltaFiles*>(context);
    if (offset != f->base_position && SeekFile64(f->base, static_cast<int64_t>(offset), SEEK_SET) != 0) return -1;
    size_t got = fread(buffer, 1, size, f->base);
    f->base_position = offset + got;
    return got == size ? 0 : -1;
  };
  hooks.write_output = [](void* context, const void* data, size_t size) -> size_t {
    return fwrite(data, 1, size, static_cast<DeltaFiles*>(context)->output);
  };
  return hooks;
}

bool HashOpenFile(FILE* file, unsigned char hash[kSha256Size], uint64_t* size) {
  Sha256 state;
  Sha256Init(&state);
  std::vector<unsigned char> block(1u << 20);
  *size = 0;
  for (;;) {
    size_t got = fread(block.data(), 1, block.size(), file);
    Sha256Update(&state, block.data(), got);
    *size += got;
    if (got < block.size()) break;
  }
  Sha256Final(&state, hash);
  return !ferror(file) && SeekFile64(file, 0, SEEK_SET) == 0;
}

// A delta entry's data, the source at its time stamp: checked, and applied when a base folder
// is given. Gives an empty text, or what went wrong.
std::string WalkDelta(const ArchiveSource* source, const EntryHeader& header, const char* path,
                      const ExtractHooks* hooks, const fs::path* base_root, DeltaWalk* walk) {
  unsigned char stamp[kTimeStampSize];
  if (source->read(source->context, stamp, sizeof stamp) != sizeof stamp) return "the archive ends in it";
  // The stamp holds the low 32 bits first, then the high 32 bits.
  const uint64_t filetime = GetU32(stamp) | (static_cast<uint64_t>(GetU32(stamp + 4)) << 32);
  DeltaHeader delta;
  DeltaStatus status = ReadDeltaHeader(source, static_cast<uint64_t>(header.stored_size), &delta);
  if (status != DeltaStatus::Done) return DescribeDeltaStatus(status);
  DeltaFiles files;
  DeltaHooks delta_hooks = DeltaHooksOver(&files);
  const std::string shown = ShowArchiveName(header.name);
  fs::path base_path;
  // Under verify, or when extracting without --base, the delta streams are only checked. Extract
  // also names the entry it passes over.
  if (!base_root || Target(hooks->context)->discard) {
    status = CheckDeltaStreams(source, &delta, &delta_hooks);
    if (status != DeltaStatus::Done) return DescribeDeltaStatus(status);
    if (!Target(hooks->context)->discard) {
      Note("mkupdate: note: " + shown + ": not written; give --base with the folder of an earlier version to "
           "rebuild this delta entry");
      ++walk->passed;
    } else {
      ++walk->checked;
    }
    return "";
  }
  if (!ArchiveNameToPath(*base_root, header.name, &base_path)) return "its name has no local spelling";
  int index = -1;
  files.base = OpenFile(base_path, "rb");
  if (files.base) {
    unsigned char hash[kSha256Size];
    uint64_t size = 0;
    if (HashOpenFile(files.base, hash, &size)) index = FindDeltaBase(&delta, size, hash);
  }
  // A missing base file or an unreadable one also lands here, since `index` stays -1.
  if (index < 0) {
    if (files.base) fclose(files.base);
    return ShowPath(base_path) + " is not one of the " + std::to_string(delta.base_count) +
           " earlier version" + (delta.base_count == 1 ? "" : "s") + " the delta applies to";
  }
  // The delta is applied into a temporary beside the target. The target is replaced only after
  // apply, time stamp and close have all succeeded, and any failure removes the temporary instead.
  char temporary[kPathSize];
  MakeTemporaryPath(temporary, path);
  void* output = hooks->open_output(hooks->context, temporary);
  if (!output) {
    fclose(files.base);
    return "the output file could not be written";
  }
  files.output = static_cast<FILE*>(output);
  status = ApplyDelta(source, &delta, static_cast<uint32_t>(index), &delta_hooks);
  fclose(files.base);
  // The time is set through the open handle before it is closed.
  if (status == DeltaStatus::Done) hooks->set_file_time(hooks->context, output, temporary, filetime);
  if (hooks->close_output(hooks->context, output) != 0 && status == DeltaStatus::Done) {
    status = DeltaStatus::OutputFailed;
  }
  if (status == DeltaStatus::Done && hooks->replace_file(hooks->context, temporary, path) != 0) {
    status = DeltaStatus::OutputFailed;
  }
  if (status != DeltaStatus::Done) {
    hooks->remove_output(hooks->context, temporary);
    return DescribeDeltaStatus(status);
  }
  ++walk->applied;
  return "";
}

}  // namespace

// A null `root` means verify, which discards every output. `base` is only given by extract with
// --base.
int WalkUpdater(const fs::path& path, const fs::path* root, bool force, const fs::path* base) {
  UpdaterFile updater;
  ArchiveSource source;
  if (!OpenUpdater(path, &updater, &source)) return Fail(ShowPath(path) + ": " + DescribeMissingPayload(path));
  LocalTarget target{root ? *root : fs::path(), root == nullptr, "", ""};
  if (root) {
    std::error_code code;
    // The existence check comes before any folder is made. --force skips it, and delta entries
    // count only when a base lets them be written.
    std::string there = force ? std::string() : FirstExisting(path, *root, base != nullptr);
    if (!there.empty()) {
      fclose(updater.file);
      return Fail(there + ": already there; extract writes no file over another (--force overwrites)");
    }
    // create_directories returns false with no error code when the folder already exists.
    if (!fs::create_directories(*root, code) && code) {
      fclose(updater.file);
      return Fail(ShowPath(*root) + ": cannot create the folder: " + ReasonOf(code));
    }
  }
  ExtractHooks hooks{};
  hooks.context = &target;
  hooks.alloc = AllocBlock;
  hooks.release = ReleaseBlock;
  hooks.open_output = OpenOutput;
  hooks.write_output = WriteOutput;
  hooks.close_output = CloseOutput;
  hooks.remove_output = RemoveOutput;
  hooks.set_file_time = SetOutputTime;
  hooks.replace_file = ReplaceOutput;
  hooks.make_folder = MakeFolder;
  // The updater's own walk knows no delta entries yet, so the tool walks entry by entry with
  // the same per-entry inflation and handles delta entries itself.
  ExtractReport report{};
  DeltaWalk walk;
  std::string problem;
  // The bytes of the archive consumed so far, headers included, are passed to InflateEntryToFile
  // with each entry.
  uint64_t consumed = 0;
  EntryHeader header;
  for (;;) {
    HeaderResult read = ReadEntryHeaderWithDeltas(&source, &header);
    if (read == HeaderResult::End) break;
    // The first three header failures map to their extract statuses; any other result leaves the
    // status Done.
    report.status = read == HeaderResult::ShortRead ? ExtractStatus::ShortHeader
                    : read == HeaderResult::BadName ? ExtractStatus::BadName
                    : read == HeaderResult::BadSize ? ExtractStatus::BadSize
                                                    : ExtractStatus::Done;
    if (report.status != ExtractStatus::Done) break;
    consumed += header.name_length + kHeaderOverhead;
    char entry_path[kPathSize];
    // Joining to an empty folder gives a path with a leading backslash, which MapPath strips off
    // again.
    if (!JoinDestinationPath(entry_path, "", header.name)) {
      report.status = ExtractStatus::PathTooLong;
      break;
    }
    if (header.file_size == kFolderFileSize) {
      hooks.make_folder(hooks.context, entry_path);
      ++report.folders;
      continue;
    }
    if (IsDeltaEntry(header)) {
      problem = WalkDelta(&source, header, entry_path, &hooks, base, &walk);
      if (!problem.empty()) break;
    } else if (InflateEntryToFile(&source, header.file_size, header.stored_size, entry_path, &hooks, consumed,
                                  &report.status) != 0) {
      break;
    } else {
      ++report.files;
    }
    // Only file and delta entries reach this step, each adding its stamp and stored bytes. Folder
    // entries left through `continue` since they carry neither.
    consumed += kTimeStampSize + static_cast<uint64_t>(header.stored_size);
  }
  fclose(updater.file);
  fs::path refused;
  // A system refusal is named instead of the walk's status only when it stopped the walk.
  // `header.name` is then the entry in hand.
  if (!target.failure.empty() && (!problem.empty() || report.status == ExtractStatus::OutputFailed) &&
      MapPath(&target, header.name, &refused)) {
    return Fail(ShowPath(refused) + ": " + target.failure);
  }
  if (!problem.empty()) return Fail(ShowPath(path) + ": delta entry " + ShowArchiveName(header.name) + ": " + problem);
  if (report.status != ExtractStatus::Done) {
    // An empty name means the failure came before any name was read.
    std::string name = header.name[0] ? ShowArchiveName(header.name) : std::string("(entry header)");
    return Fail(ShowPath(path) + ": damaged entry " + name + ": " + DescribeExtractStatus(report.status));
  }
  if (!target.time_failure.empty()) return Fail(target.time_failure);
  std::string deltas;
  if (walk.checked) deltas = ", " + Counted(walk.checked, "delta") + " checked";
  // Assignment rather than append is harmless here, because `checked` and `applied` never both
  // grow in one run.
  if (walk.applied) deltas = ", " + Counted(walk.applied, "delta") + " applied";
  if (walk.passed) deltas += ", " + Counted(walk.passed, "delta") + " not written";
  std::string done = ShowPath(path) + ": " + std::to_string(report.files) + " files and " +
                     std::to_string(report.folders) + " folders " + (root ? "extracted" : "verified") + deltas +
                     (root ? "" : updater.signed_file ? "; signed (the payload lies before the signature)"
                                                      : "; not signed");
  // Extract says nothing under quiet, while verify always prints its result.
  if (!root || !IsQuiet()) Say(done);
  return 0;
}
