// Helpers of the payload tests: in-memory archives and recording extraction hooks.
#include "archive_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "payload/archive.h"

namespace fixture {
namespace {

// Each hook gets back the Target whose constructor put `this` into hooks.context, so every record
// below lands on the Target that the walk was given.
Target* Of(void* context) { return static_cast<Target*>(context); }

// With no_memory set, every allocation the walk asks for fails, which drives its out-of-memory
// paths; otherwise the block comes from malloc and goes back through Release.
void* Alloc(void* context, size_t size) { return Of(context)->no_memory ? nullptr : malloc(size); }
void Release(void*, void* block) { free(block); }

// Records the path as the walk built it and resets current_output, so the counters in Write
// measure one file at a time.
void* Open(void* context, const char* path) {
  Of(context)->opened.push_back(path);
  Of(context)->current_output = 0;
  return fopen(Of(context)->Local(path).c_str(), "wb");
}

// A negative write_budget means no limit. Otherwise the budget caps this write and all later ones,
// like a full disk: with a budget of 10, writes of 8 and 8 give 8 and then 2, and every write
// after that gives 0.
size_t Write(void* context, void* file, const void* data, size_t size) {
  Target* target = Of(context);
  size_t take = size;
  if (target->write_budget >= 0) {
    take = std::min(size, static_cast<size_t>(target->write_budget));
    target->write_budget -= static_cast<long>(take);
  }
  size_t written = fwrite(data, 1, take, static_cast<FILE*>(file));
  target->current_output += written;
  // largest_output keeps the high mark across files, because Open resets current_output for each
  // new file.
  target->largest_output = std::max(target->largest_output, target->current_output);
  return written;
}

// The walk sees only 0 or -1, whatever fclose reported.
int Close(void*, void* file) { return fclose(static_cast<FILE*>(file)) == 0 ? 0 : -1; }
void Remove(void* context, const char* path) { remove(Of(context)->Local(path).c_str()); }
// Only records the stamp, so the file on disk keeps its own modification time.
void SetTime(void* context, void*, const char* path, uint64_t filetime) {
  Of(context)->times.emplace_back(path, filetime);
}
// rename moves the temporary file onto the target in one step; the walk sees only 0 or -1.
int Replace(void* context, const char* temporary, const char* target) {
  return rename(Of(context)->Local(temporary).c_str(), Of(context)->Local(target).c_str()) == 0 ? 0 : -1;
}
// The path is recorded even when mkdir fails, for example when the folder already exists.
void MakeFolder(void* context, const char* path) {
  Of(context)->folders.push_back(path);
  mkdir(Of(context)->Local(path).c_str(), 0777);
}
void Begin(void* context, const char* path, int32_t size) { Of(context)->begun.emplace_back(path, size); }
void Progress(void* context, uint32_t file_units, uint32_t overall_units) {
  Of(context)->progress.emplace_back(file_units, overall_units);
}
void Pump(void* context) { ++Of(context)->pumps; }

// lstat lets a symbolic link be unlinked rather than followed. A folder's contents go first,
// because rmdir needs an empty folder.
void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    for (const std::string& name : List(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

// Any failure of the writer aborts, so no test goes on with half-built bytes. FinishArchive writes
// the end marker and the trailer, and WriteTrailerOnly leaves the end marker out.
std::string BuildArchive(const std::function<void(ArchiveWriter*)>& fill, bool finish, int level) {
  FILE* file = tmpfile();
  ArchiveWriter writer;
  if (BeginArchive(&writer, file, level) != 0) abort();
  fill(&writer);
  if (finish ? FinishArchive(&writer) : WriteTrailerOnly(&writer)) abort();
  // The reader sees the archive up to the trailer, never the trailer itself.
  std::string bytes(static_cast<size_t>(ftell(file)) - kTrailerSize, '\0');
  // ftell was read before this, so the size covers the whole file; reading starts again from its
  // first byte.
  rewind(file);
  if (fread(&bytes[0], 1, bytes.size(), file) != bytes.size()) abort();
  fclose(file);
  return bytes;
}

// compressBound gives the largest size the stream can need; compress2 lowers size to the bytes it
// wrote, and resize drops the rest.
std::string ZlibStream(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

// In the zlib format the last four bytes hold the Adler-32 value, so flipping bits of the last
// byte leaves the deflate data whole and only the check fails.
std::string BadAdlerStream(const std::string& data) {
  std::string out = ZlibStream(data);
  out.back() = static_cast<char>(out.back() ^ 0x5A);
  return out;
}

// Layout: a 2-byte name length that counts the NUL, the name, then the 4-byte file size and stored
// size, all little-endian. For "a\0", 1 and 9 that is 2 + 2 + 8 = 12 bytes. The field buffer is
// reused for both parts.
std::string Header(const std::string& name_with_nul, int32_t file_size, int32_t stored_size) {
  unsigned char field[10];
  PutU16(field, static_cast<uint16_t>(name_with_nul.size()));
  std::string out(reinterpret_cast<char*>(field), 2);
  out += name_with_nul;
  PutU32(field, static_cast<uint32_t>(file_size));
  PutU32(field + 4, static_cast<uint32_t>(stored_size));
  out.append(reinterpret_cast<char*>(field), 8);
  return out;
}

// mkdtemp fills in the XXXXXX of pattern in place, and root copies it before pattern goes out of
// scope. ExtractHooks is filled by position, so the order must follow its declaration.
Target::Target() {
  char pattern[] = "/tmp/zolmir-payload.XXXXXX";
  root = mkdtemp(pattern);
  hooks = ExtractHooks{this, Alloc, Release, Open, Write, Close, Remove, SetTime, Replace,
                       MakeFolder, Begin, Progress, Pump};
}

// Removes the scratch folder and everything the walk wrote into it.
Target::~Target() { RemoveTree(root); }

std::string Target::Local(const std::string& archive_path) const {
  std::string local = archive_path;
  std::replace(local.begin(), local.end(), '\\', '/');
  return local;
}

// An unopenable file gives "<missing>" rather than an empty string, so an expected empty file
// can't match a file that was never written.
std::string ReadFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return "<missing>";
  std::string bytes;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) abort();
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// "." and ".." are left out, and sorting makes the result independent of the order readdir uses.
std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a 0x400-byte image: PE header at 0x40, a 0xE0-byte optional header, and one section whose
// raw data runs from 0x200 to the end of the file.
std::string StubImage() {
  constexpr size_t kPeAt = 0x40;
  constexpr size_t kOptionalSize = 0xE0;
  constexpr size_t kSectionAt = 0x200;
  constexpr size_t kSectionSize = 0x200;
  std::string image(kSectionAt + kSectionSize, '\0');
  auto put16 = [&](size_t at, uint16_t v) { PutU16(reinterpret_cast<unsigned char*>(&image[at]), v); };
  auto put32 = [&](size_t at, uint32_t v) { PutU32(reinterpret_cast<unsigned char*>(&image[at]), v); };
  image[0] = 'M';
  image[1] = 'Z';
  put32(0x3C, kPeAt);
  image.replace(kPeAt, 4, std::string("PE\0\0", 4));
  size_t coff = kPeAt + 4;
  put16(coff, 0x014C);                 // i386
  put16(coff + 2, 1);                  // one section
  put16(coff + 16, kOptionalSize);
  put16(coff + 18, 0x0102);            // executable, 32-bit
  size_t optional = coff + 20;
  put16(optional, 0x010B);             // PE32
  put16(optional + 68, 2);             // Windows GUI
  put32(optional + 92, 16);            // data directories, the certificate table among them
  size_t section = optional + kOptionalSize;
  // Only 5 of the 8 name bytes are written; the rest stay zero.
  image.replace(section, 5, ".rsrc");
  put32(section + 8, kSectionSize);
  // The virtual address is 0x1000, while the raw data sits at file offset 0x200.
  put32(section + 12, 0x1000);
  put32(section + 16, kSectionSize);
  put32(section + 20, kSectionAt);
  const char name[] = "MAINDIALOG";
  // Writes the name as UTF-16LE: each character goes on an even offset and its high byte stays
  // zero, starting 16 bytes into the section. i + 1 < sizeof name leaves out the terminating NUL,
  // so 10 characters fill 20 bytes.
  for (size_t i = 0; i + 1 < sizeof name; ++i) image[kSectionAt + 16 + 2 * i] = name[i];
  return image;
}

}  // namespace fixture
