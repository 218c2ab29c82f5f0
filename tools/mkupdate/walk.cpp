// Verify and extract: the archive walk with hooks onto this machine's file system.
#include "walk.h"

#include <cstdlib>
#include <system_error>

#include "payload/extract_core.h"
#include "tool.h"
#include "updater_file.h"

namespace {

struct LocalTarget {
  fs::path root;  // the folder given on the command line
  bool discard;   // verify: inflate and check, write nothing
};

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
  return MapPath(context, path, &local) ? OpenFile(local, "wb") : nullptr;
}

size_t WriteOutput(void* context, void* file, const void* data, size_t size) {
  if (Target(context)->discard) return size;
  return fwrite(data, 1, size, static_cast<FILE*>(file));
}

int CloseOutput(void* context, void* file) {
  if (Target(context)->discard) return 0;
  return fclose(static_cast<FILE*>(file)) == 0 ? 0 : -1;
}

void RemoveOutput(void* context, const char* path) {
  fs::path local;
  std::error_code ignored;
  if (!Target(context)->discard && MapPath(context, path, &local)) fs::remove(local, ignored);
}

void SetOutputTime(void* context, void* file, const char* path, uint64_t filetime) {
  // Every byte reaches the file first, so that closing it leaves the time as set.
  if (!Target(context)->discard) fflush(static_cast<FILE*>(file));
  fs::path local;
  if (!Target(context)->discard && MapPath(context, path, &local)) SetLastWriteTime(local, filetime);
}

int ReplaceOutput(void* context, const char* temporary, const char* target) {
  if (Target(context)->discard) return 0;
  fs::path from, to;
  if (!MapPath(context, temporary, &from) || !MapPath(context, target, &to)) return -1;
  std::error_code code;
  fs::rename(from, to, code);
  return code ? -1 : 0;
}

void MakeFolder(void* context, const char* path) {
  fs::path local;
  std::error_code ignored;
  if (!Target(context)->discard && MapPath(context, path, &local)) fs::create_directory(local, ignored);
}

}  // namespace

int WalkUpdater(const fs::path& path, const fs::path* root) {
  UpdaterFile updater;
  ArchiveSource source;
  if (!OpenUpdater(path, &updater, &source)) return Fail(ShowPath(path) + ": not an updater with a payload");
  LocalTarget target{root ? *root : fs::path(), root == nullptr};
  if (root) {
    std::error_code ignored;
    fs::create_directory(*root, ignored);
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
  if (result != 0) {
    std::string name = report.entry[0] ? ShowArchiveName(report.entry) : std::string("(entry header)");
    return Fail(ShowPath(path) + ": damaged entry " + name + ": " + DescribeExtractStatus(report.status));
  }
  printf("%s: %u files and %u folders %s%s\n", ShowPath(path).c_str(), report.files, report.folders,
         root ? "extracted" : "verified",
         root ? "" : updater.signed_file ? "; signed (the payload lies before the signature)"
                                         : "; not signed");
  return 0;
}
