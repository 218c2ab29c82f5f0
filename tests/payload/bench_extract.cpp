// Extraction benchmark: the update as the updater makes it (header survey, staging, journalled
// commit with every file flushed) and the plain walk, against a bare 128 KiB inflate-and-write
// loop over the same archive; peak memory for a small and a large payload; the bytes start-up reads.
// Usage: bench_extract [--large]  (--large adds the 1 GB payload)
// Peak memory is that of a child that only extracts. Linux counts in a child's maxrss the image it
// had before exec, a copy of this parent, so the parent never builds an archive itself (children
// do) and takes both peaks before anything else has grown its heap.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/archive_writer.h"
#include "payload/extract_core.h"
#include "payload/commit.h"

namespace {

constexpr int kBenchLevel = 1;  // packing speed matters here, not size
constexpr uint64_t kStamp = 0x01C417E0DBBE2000ull;

struct FileSource {
  FILE* file;
  uint64_t read;
};
size_t ReadFile(void* c, void* b, size_t n) {
  FileSource* s = static_cast<FileSource*>(c);
  size_t got = fread(b, 1, n, s->file);
  s->read += got;
  return got;
}
void SkipFile(void* c, uint64_t n) { fseeko(static_cast<FileSource*>(c)->file, static_cast<off_t>(n), SEEK_CUR); }

std::string Local(const char* path) {
  std::string p = path;
  for (char& ch : p) if (ch == '\\') ch = '/';
  return p;
}
void* Alloc(void*, size_t n) { return malloc(n); }
void Release(void*, void* b) { free(b); }
void* Open(void*, const char* p) { return fopen(Local(p).c_str(), "wb"); }
size_t Write(void*, void* f, const void* d, size_t n) { return fwrite(d, 1, n, static_cast<FILE*>(f)); }
int Close(void*, void* f) { return fclose(static_cast<FILE*>(f)) == 0 ? 0 : -1; }
void Remove(void*, const char* p) { remove(Local(p).c_str()); }
void SetTime(void*, void*, const char*, uint64_t) {}
int Replace(void*, const char* t, const char* p) { return rename(Local(t).c_str(), Local(p).c_str()); }
void MakeFolder(void*, const char* p) { mkdir(Local(p).c_str(), 0777); }
const ExtractHooks kHooks{nullptr, Alloc, Release, Open, Write, Close, Remove, SetTime, Replace,
                          MakeFolder, nullptr, nullptr, nullptr};

struct stat StatOf(const char* p, bool* found) {
  struct stat info;
  *found = stat(Local(p).c_str(), &info) == 0;
  return info;
}
int Exists(void*, const char* p) {
  bool found;
  struct stat info = StatOf(p, &found);
  return found && S_ISREG(info.st_mode) ? 1 : 0;
}
int CreateFolder(void*, const char* p) { return mkdir(Local(p).c_str(), 0777) == 0 ? 1 : 0; }
void RemoveFolder(void*, const char* p) { rmdir(Local(p).c_str()); }
// As the updater's FlushFileBuffers: the file's data on the disk before the journal names it.
int Flush(void*, const char* p) {
  int fd = open(Local(p).c_str(), O_WRONLY);
  if (fd < 0) return -1;
  int result = fsync(fd);
  close(fd);
  return result == 0 ? 0 : -1;
}
int MoveFree(void*, const char* from, const char* to) {
  bool found;
  StatOf(to, &found);
  return !found && rename(Local(from).c_str(), Local(to).c_str()) == 0 ? 0 : -1;
}
int Delete(void*, const char* p) { return unlink(Local(p).c_str()) == 0 ? 0 : -1; }
int IsReadOnly(void*, const char* p) {
  bool found;
  struct stat info = StatOf(p, &found);
  return found && !(info.st_mode & S_IWUSR) ? 1 : 0;
}
int SetReadOnly(void*, const char* p) { return chmod(Local(p).c_str(), 0444) == 0 ? 0 : -1; }
void* OpenInput(void*, const char* p) { return fopen(Local(p).c_str(), "rb"); }
size_t ReadInput(void*, void* f, void* b, size_t n) { return fread(b, 1, n, static_cast<FILE*>(f)); }
void CloseInput(void*, void* f) { fclose(static_cast<FILE*>(f)); }
void RemoveTree(void*, const char* p) { system(("rm -rf '" + Local(p) + "'").c_str()); }
const CommitHooks kCommitHooks{nullptr, Exists, CreateFolder, RemoveFolder, Flush, MoveFree, Delete,
                               IsReadOnly, SetReadOnly, OpenInput, ReadInput, CloseInput, nullptr, RemoveTree, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// The same without waiting for the disk: what staging and the moves cost apart from the flush,
// whose price is the disk's write speed rather than this code's.
int NoFlush(void*, const char*) { return 0; }
const CommitHooks kUnflushedHooks{nullptr, Exists, CreateFolder, RemoveFolder, NoFlush, MoveFree, Delete,
                                  IsReadOnly, SetReadOnly, OpenInput, ReadInput, CloseInput, nullptr, RemoveTree, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Mixed files: text-like, random and zero runs, of many sizes, in two folders.
void MakeArchive(const std::string& path, uint64_t total) {
  FILE* out = fopen(path.c_str(), "wb");
  ArchiveWriter w;
  BeginArchive(&w, out, kBenchLevel);
  AddFileEntry(&w, "install.env", "TITLE demo\n", 11, kStamp);
  AddFileEntry(&w, "readme.txt", "readme\n", 7, kStamp);
  AddFolderEntry(&w, "data\\");
  AddFolderEntry(&w, "data\\bgm\\");
  std::vector<char> data;
  uint32_t x = 1;
  uint64_t written = 0;
  for (int i = 0; written < total; ++i) {
    size_t size = (i % 5 == 0) ? (32u << 20) : (size_t(1) << (12 + i % 9)) + i;
    if (written + size > total) size = total - written;
    data.resize(size);
    for (size_t k = 0; k < size; ++k) {
      x = x * 1664525u + 1013904223u;
      int kind = (k >> 16) % 3;
      data[k] = kind == 0 ? char(x >> 24) : kind == 1 ? char('a' + (k * 7 + (x >> 29)) % 26) : 0;
    }
    char name[64];
    snprintf(name, sizeof name, "%s%05d.bin", i % 2 ? "data\\" : "data\\bgm\\", i);
    FILE* in = tmpfile();
    fwrite(data.data(), 1, size, in);
    rewind(in);
    if (AddFileEntryFromStream(&w, name, in, size, kStamp) != 0) { fprintf(stderr, "%s\n", w.error); exit(1); }
    fclose(in);
    written += size;
  }
  FinishArchive(&w);
  fclose(out);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The update as the updater makes it: recovery, the header survey, staging, the commit.
double RunInstall(const std::string& archive, const std::string& folder, const CommitHooks* hooks = &kCommitHooks) {
  auto start = std::chrono::steady_clock::now();
  char path[kPathSize];
  RecoverCommit(folder.c_str(), hooks, path);
  FileSource s{fopen(archive.c_str(), "rb"), 0};
  ArchiveSource source{&s, ReadFile, SkipFile};
  ArchiveSurvey survey;
  ExtractReport report;
  if (SurveyArchive(&source, folder.c_str(), nullptr, nullptr, &survey, &report) != SurveyResult::Complete) {
    fprintf(stderr, "survey failed: %s %s\n", report.entry, DescribeExtractStatus(report.status));
    exit(1);
  }
  rewind(s.file);
  Stage stage;
  if (StageArchive(&stage, &source, folder.c_str(), &kHooks, hooks, &report) != 0) {
    fprintf(stderr, "staging failed: %s %s\n", report.entry, DescribeExtractStatus(report.status));
    exit(1);
  }
  rewind(s.file);
  if (CommitStage(&stage, path) != CommitResult::Done) {
    fprintf(stderr, "commit failed: %s\n", path);
    exit(1);
  }
  double t = Seconds(start);
  fclose(s.file);
  return t;
}

double RunWalk(const std::string& archive, const std::string& folder, ExtractMode mode, uint64_t* read) {
  FileSource s{fopen(archive.c_str(), "rb"), 0};
  ArchiveSource source{&s, ReadFile, SkipFile};
  ExtractReport report;
  auto start = std::chrono::steady_clock::now();
  if (ExtractArchive(&source, folder.c_str(), mode, &kHooks, &report) != 0) {
    fprintf(stderr, "walk failed: %s %s\n", report.entry, DescribeExtractStatus(report.status));
    exit(1);
  }
  double t = Seconds(start);
  fclose(s.file);
  if (read) *read = s.read;
  return t;
}

// The bare loop: headers by hand, every stream inflated in 128 KiB blocks into one file.
double RunBare(const std::string& archive, const std::string& target) {
  auto start = std::chrono::steady_clock::now();
  FILE* in = fopen(archive.c_str(), "rb");
  std::vector<unsigned char> ib(kBlockSize), ob(kBlockSize);
  unsigned char field[16];
  for (;;) {
    if (fread(field, 1, 2, in) != 2) break;
    uint16_t n = GetU16(field);
    if (n == 0) break;
    char name[300];
    fread(name, 1, n, in);
    fread(field, 1, 8, in);
    int32_t fsize = int32_t(GetU32(field)), stored = int32_t(GetU32(field + 4));
    if (fsize == -1) continue;
    fread(field, 1, 8, in);
    FILE* out = fopen(target.c_str(), "wb");
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit(&z);
    uint64_t left = uint64_t(stored);
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      if (z.avail_in == 0) {
        size_t c = left < kBlockSize ? size_t(left) : kBlockSize;
        left -= c;
        z.next_in = ib.data();
        z.avail_in = uInt(fread(ib.data(), 1, c, in));
      }
      z.next_out = ob.data();
      z.avail_out = kBlockSize;
      r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) { fprintf(stderr, "bare loop: damaged\n"); exit(1); }
      fwrite(ob.data(), 1, kBlockSize - z.avail_out, out);
    }
    inflateEnd(&z);
    fclose(out);
  }
  fclose(in);
  return Seconds(start);
}

void WaitFor(pid_t pid, const char* what, struct rusage* usage) {
  int status = 0;
  if (wait4(pid, &status, 0, usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", what);
    exit(1);
  }
}

// Builds the archive in a child, so that its buffers never enter this parent's heap.
void MakeArchiveApart(const std::string& path, uint64_t total) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    MakeArchive(path, total);
    _exit(0);
  }
  struct rusage usage;
  WaitFor(pid, "building the archive", &usage);
}

// Peak resident memory of a fresh copy of this program that extracts the archive.
const char* g_self;
long PeakKib(const std::string& archive, const std::string& folder) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execl(g_self, g_self, "--walk", archive.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct rusage usage;
  WaitFor(pid, "the measured extraction", &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 4 && strcmp(argv[1], "--walk") == 0) {
    RunInstall(argv[2], argv[3]);
    return 0;
  }
  bool large = argc > 1 && strcmp(argv[1], "--large") == 0;
  char pattern[] = "/tmp/zolmir-bench.XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string out = dir + "/out";
  mkdir(out.c_str(), 0777);
  std::string mixed = dir + "/mixed.arc", small = dir + "/small.arc", big = dir + "/large.arc";
  MakeArchiveApart(mixed, 200u << 20);
  MakeArchiveApart(small, 20u << 20);
  if (large) MakeArchiveApart(big, 1024ull << 20);
  long small_peak = PeakKib(small, out);
  long big_peak = large ? PeakKib(big, out) : 0;
  // Every run writes over the files of the one before, as an update does.
  std::string plain = dir + "/plain";
  mkdir(plain.c_str(), 0777);
  std::string unflushed = dir + "/unflushed";
  mkdir(unflushed.c_str(), 0777);
  double install = 1e9, bare_install = 1e9, walk = 1e9, bare = 1e9;
  for (int round = 0; round < 3; ++round) {
    bare = std::min(bare, RunBare(mixed, dir + "/bare.bin"));
    walk = std::min(walk, RunWalk(mixed, plain, ExtractMode::Full, nullptr));
    bare_install = std::min(bare_install, RunInstall(mixed, unflushed, &kUnflushedHooks));
    install = std::min(install, RunInstall(mixed, out));
  }
  printf("200 MB mixed: update (survey, staging, flush, commit) %.3f s, the same without the flush %.3f s, "
         "plain walk %.3f s, bare loop %.3f s\n", install, bare_install, walk, bare);
  printf("  update / bare %.3f (goal <= 1.10); against the plain walk: update %.3f, without the flush %.3f "
         "(goal <= 1.05)\n", install / bare, install / walk, bare_install / walk);
  printf("peak RSS, 20 MB payload: %ld KiB\n", small_peak);
  if (large) {
    printf("peak RSS, 1 GB payload: %ld KiB (goal: within 1024 KiB of the 20 MB one, %+ld KiB)\n", big_peak,
           big_peak - small_peak);
    uint64_t read = 0;
    mkdir((dir + "/work").c_str(), 0777);
    RunWalk(big, dir + "/work", ExtractMode::ConfigOnly, &read);
    printf("start-up (ConfigOnly) on the 1 GB payload read %llu bytes\n", (unsigned long long)read);
  }
  system(("rm -rf " + dir).c_str());
  return 0;
}
