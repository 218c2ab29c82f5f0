// The configuration files of the work folder, held and compared with the payload's entries.
//
// Where the work folder cannot be made writable by administrators only, another program of the
// same user could have replaced a file between its extraction and its reading. The archive walk
// is run a second time with hooks that write nothing: each entry's bytes are compared with the
// file already in the folder, read through a handle that shares reading only and stays open.
#include "payload/config_check.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "payload/extract_core.h"
#include "payload/payload_file.h"
#include "shell/cp932.h"

namespace {

// More configuration files than a payload carries; any beyond are a mismatch.
constexpr int kMaxHeldFiles = 32;
constexpr DWORD kCompareChunk = 4096;

// One file of the folder: its path, the handle held on it and whether the last entry written
// to that path matched it. A later entry of the same path (the extraction overwrote the earlier
// one) decides alone.
struct HeldFile {
  char path[kPathSize];
  HANDLE handle;
  bool same;
};
HeldFile g_held[kMaxHeldFiles];
int g_held_count = 0;
bool g_too_many = false;

// The entry being compared: the held file and whether its bytes matched so far.
struct Comparison {
  HeldFile* held;
  bool same;
};
Comparison g_current;

void* Alloc(void*, size_t size) { return malloc(size); }
void Release(void*, void* block) { free(block); }

void* OpenComparison(void*, const char*) {
  g_current.held = nullptr;
  g_current.same = true;
  return &g_current;
}

// Called with the entry's own path once the walk has begun it: holds the file (once) and reads
// it from its start.
void BeginComparison(void*, const char* path, int32_t) {
  HeldFile* held = nullptr;
  for (int i = 0; i < g_held_count && !held; ++i) {
    if (lstrcmpiA(g_held[i].path, path) == 0) held = &g_held[i];
  }
  if (!held) {
    if (g_held_count >= kMaxHeldFiles) {
      g_too_many = true;
      g_current.same = false;
      return;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    held = &g_held[g_held_count++];
    CopyText(held->path, sizeof held->path, path);
    held->handle = file;
  }
  g_current.held = held;
  if (held->handle == INVALID_HANDLE_VALUE || SetFilePointer(held->handle, 0, nullptr, FILE_BEGIN) != 0) {
    g_current.same = false;
  }
}

size_t CompareBytes(void*, void* context, const void* data, size_t size) {
  Comparison* comparison = static_cast<Comparison*>(context);
  const char* expected = static_cast<const char*>(data);
  char actual[kCompareChunk];
  size_t done = 0;
  while (comparison->same && done < size) {
    DWORD want = size - done < kCompareChunk ? static_cast<DWORD>(size - done) : kCompareChunk;
    DWORD got = 0;
    if (!comparison->held || !ReadFile(comparison->held->handle, actual, want, &got, nullptr) ||
        got != want || memcmp(actual, expected + done, want) != 0) {
      comparison->same = false;
    }
    done += want;
  }
  return size;
}

int CloseComparison(void*, void* context) {
  Comparison* comparison = static_cast<Comparison*>(context);
  char extra;
  DWORD got = 0;
  // The file must end where the entry ends.
  if (comparison->same && (!comparison->held || !ReadFile(comparison->held->handle, &extra, 1, &got, nullptr) ||
                           got != 0)) {
    comparison->same = false;
  }
  if (comparison->held) comparison->held->same = comparison->same;
  return 0;
}

void Nothing(void*, const char*) {}
void NoFileTime(void*, void*, const char*, uint64_t) {}
int KeepInPlace(void*, const char*, const char*) { return 0; }

}  // namespace

int HoldConfigFiles(const char* folder) {
  PayloadFile payload;
  if (!OpenPayloadFile(&payload)) return -1;
  ExtractHooks hooks{};
  hooks.alloc = Alloc;
  hooks.release = Release;
  hooks.open_output = OpenComparison;
  hooks.write_output = CompareBytes;
  hooks.close_output = CloseComparison;
  hooks.remove_output = Nothing;
  hooks.set_file_time = NoFileTime;
  hooks.replace_file = KeepInPlace;
  hooks.make_folder = Nothing;
  hooks.begin_file = BeginComparison;
  ExtractReport report;
  int walked = ExtractArchive(&payload.source, folder, ExtractMode::ConfigOnly, &hooks, &report);
  ClosePayloadFile(&payload);
  bool all_same = walked == 0 && !g_too_many;
  for (int i = 0; i < g_held_count; ++i) all_same = all_same && g_held[i].same;
  return all_same ? 0 : -1;
}

void ReleaseConfigFiles() {
  for (int i = 0; i < g_held_count; ++i) {
    if (g_held[i].handle != INVALID_HANDLE_VALUE) CloseHandle(g_held[i].handle);
  }
  g_held_count = 0;
}
