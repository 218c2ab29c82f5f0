// Fuzz target: the entry reader, the whole extraction walk and the install's survey (which reads
// delta headers) over arbitrary archive bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "payload/archive.h"
#include "payload/extract_core.h"
#include "payload/staging.h"

namespace {

// The handle Open gives out, and a running total of folder path lengths.
int g_sink;
void* Alloc(void*, size_t size) { return malloc(size); }
void Release(void*, void* block) { free(block); }
// Paths of kPathSize bytes or more fail to open; every other path opens to &g_sink.
void* Open(void*, const char* path) { return strlen(path) < kPathSize ? &g_sink : nullptr; }
// Every write reports all bytes taken, so output never fails.
size_t Write(void*, void*, const void*, size_t size) { return size; }
int Close(void*, void*) { return 0; }
void Remove(void*, const char*) {}
void SetTime(void*, void*, const char*, uint64_t) {}
int Replace(void*, const char*, const char*) { return 0; }
// Adds the path length so that each call has an effect.
void MakeFolder(void*, const char* path) { g_sink += static_cast<int>(strlen(path)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No context is given, and every hook here ignores it.
  ExtractHooks hooks{nullptr, Alloc, Release, Open, Write, Close, Remove, SetTime, Replace,
                     MakeFolder, nullptr, nullptr, nullptr};
  const ExtractMode modes[] = {ExtractMode::Full, ExtractMode::ConfigOnly};
  for (ExtractMode mode : modes) {
    MemorySource memory;
    ArchiveSource source = MakeMemorySource(&memory, data, size);
    ExtractReport report;
    ExtractArchive(&source, "C:\\Game", mode, &hooks, &report);
    // Neither mode may move the source past the end of data.
    if (memory.position > size) abort();
  }
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, data, size);
  ArchiveSurvey survey;
  ExtractReport report;
  // When the survey completes, StagingWork for this archive size must not be less than
  // survey.delta_work.
  if (SurveyArchive(&source, "C:\\Game", nullptr, nullptr, &survey, &report) == SurveyResult::Complete &&
      StagingWork(&survey, size) < survey.delta_work) {
    abort();
  }
  return 0;
}
