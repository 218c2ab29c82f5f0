// Verify and extract: the archive walk with hooks onto this machine's file system.
#include "walk.h"

#include <cstdlib>
#include <system_error>

#include "outputs.h"
#include "payload/extract_core.h"
#include "tool.h"
#include "updater_file.h"

namespace {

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

int g_discard_sink;

bool MapPath(void* context, const char* path, fs::path* local) {
  LocalTarget* target = static_cast<LocalTarget*>(context);
  // The walk joins names to an empty folder, so every path starts with one backslash.
  return ArchiveNameToPath(target->root, path[0] == '\\' ? path + 1 : path, local);
}

LocalTarget* Target(void* context) { return static_cast<LocalTarget*>(context); }

void* AllocBlock(void*, size_t size) { return malloc(size); }
void ReleaseBlock(void*, void* block) { free(block); }

void* OpenOutput(void* context, const char* path) {
  if (Target(context)->discard) return &g_discard_sink;
  fs::path local;
  if (!MapPath(context, path, &local)) return nullptr;
  FILE* file = OpenFile(local, "wb");
  if (!file) Refused("cannot be written", &Target(context)->failure);
  return file;
}

size_t WriteOutput(void* context, void* file, const void* data, size_t size) {
  if (Target(context)->discard) return size;
  size_t written = fwrite(data, 1, size, static_cast<FILE*>(file));
  if (written != size) Refused("cannot be written", &Target(context)->failure);
  return written;
}

int CloseOutput(void* context, void* file) {
  if (Target(context)->discard) return 0;
  if (fclose(static_cast<FILE*>(file)) == 0) return 0;
  Refused("cannot be written", &Target(context)->failure);
  return -1;
}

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

int ReplaceOutput(void* context, const char* temporary, const char* target) {
  if (Target(context)->discard) return 0;
  fs::path from, to;
  if (!MapPath(context, temporary, &from) || !MapPath(context, target, &to)) return -1;
  std::string reason;
  if (MoveIntoPlace(from, to, &reason)) return 0;
  if (Target(context)->failure.empty()) Target(context)->failure = "cannot be written: " + reason;
  return -1;
}

void MakeFolder(void* context, const char* path) {
  fs::path local;
  std::error_code code;
  if (Target(context)->discard || !MapPath(context, path, &local)) return;
  if (!fs::create_directory(local, code) && code && Target(context)->failure.empty()) {
    Target(context)->failure = "cannot create the folder: " + ReasonOf(code);
  }
}

// The first file of the payload that is already there below `root`; empty when none is.
std::string FirstExisting(const fs::path& path, const fs::path& root) {
  UpdaterFile updater;
  ArchiveSource source;
  if (!OpenUpdater(path, &updater, &source)) return "";
  EntryHeader header;
  std::string found;
  while (found.empty() && ReadEntryHeader(&source, &header) == HeaderResult::Entry) {
    fs::path local;
    std::error_code code;
    bool folder = header.file_size == kFolderFileSize;
    if (ArchiveNameToPath(root, header.name, &local) && fs::exists(local, code) &&
        !(folder && fs::is_directory(local, code))) {
      found = ShowPath(local);
    }
    if (!folder) source.skip(source.context, kTimeStampSize + static_cast<uint64_t>(header.stored_size));
  }
  fclose(updater.file);
  return found;
}

}  // namespace

int WalkUpdater(const fs::path& path, const fs::path* root, bool force) {
  UpdaterFile updater;
  ArchiveSource source;
  if (!OpenUpdater(path, &updater, &source)) return Fail(ShowPath(path) + ": " + DescribeMissingPayload(path));
  LocalTarget target{root ? *root : fs::path(), root == nullptr, "", ""};
  if (root) {
    std::error_code code;
    std::string there = force ? std::string() : FirstExisting(path, *root);
    if (!there.empty()) {
      fclose(updater.file);
      return Fail(there + ": already there; extract writes no file over another (--force overwrites)");
    }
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
  ExtractReport report;
  int result = ExtractArchive(&source, "", ExtractMode::Full, &hooks, &report);
  fclose(updater.file);
  fs::path refused;
  if (result != 0 && report.status == ExtractStatus::OutputFailed && !target.failure.empty() &&
      MapPath(&target, report.entry, &refused)) {
    return Fail(ShowPath(refused) + ": " + target.failure);
  }
  if (result != 0) {
    std::string name = report.entry[0] ? ShowArchiveName(report.entry) : std::string("(entry header)");
    return Fail(ShowPath(path) + ": damaged entry " + name + ": " + DescribeExtractStatus(report.status));
  }
  if (!target.time_failure.empty()) return Fail(target.time_failure);
  std::string done = ShowPath(path) + ": " + std::to_string(report.files) + " files and " +
                     std::to_string(report.folders) + " folders " + (root ? "extracted" : "verified") +
                     (root ? "" : updater.signed_file ? "; signed (the payload lies before the signature)"
                                                      : "; not signed");
  if (!root || !IsQuiet()) Say(done);
  return 0;
}
