// Staging of a delta entry: the player's file is checked by its SHA-256 before anything is built
// from it, and the file built is checked by the new file's, so that neither a modified game nor
// a damaged payload can reach the commit.
#include "payload/delta_staging.h"

#include <cstring>

namespace {

// Bytes hashed at once; applying takes its own blocks only after the hash buffer is released.
constexpr size_t kHashBlock = kDeltaOutputBlock;
static_assert(kHashBlock <= kDeltaApplyMemoryLimit, "hashing stays within the memory of applying");

int32_t FileRange(uint64_t bytes) { return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(bytes); }

void Progress(const ExtractHooks* files, uint64_t file_bytes, uint64_t overall) {
  if (files->progress) files->progress(files->context, ProgressUnits(file_bytes), ProgressUnits(overall));
  if (files->pump) files->pump(files->context);
}

ExtractStatus Refuse(Stage* stage, ExtractStatus status, const char* path) {
  CopyText(stage->failed, sizeof stage->failed, path);
  return status;
}

// Keeps the earlier version open until the commit has moved it.
bool Hold(Stage* stage, void* base) {
  if (stage->held_count == stage->held_capacity) {
    const uint32_t slots = stage->held_capacity ? stage->held_capacity * 2 : 8;
    void** grown = static_cast<void**>(stage->files->alloc(stage->files->context, slots * sizeof(void*)));
    if (!grown) return false;
    if (stage->held) {
      memcpy(grown, stage->held, stage->held_count * sizeof(void*));
      stage->files->release(stage->files->context, stage->held);
    }
    stage->held = grown;
    stage->held_capacity = slots;
  }
  stage->held[stage->held_count++] = base;
  return true;
}

// The target's SHA-256, read in blocks behind the per-file bar (none when `shown` is false).
ExtractStatus HashTarget(Stage* stage, void* base, uint64_t size, uint64_t position, bool shown,
                         unsigned char digest[kSha256Size]) {
  const ExtractHooks* files = stage->files;
  unsigned char* block = static_cast<unsigned char*>(files->alloc(files->context, kHashBlock));
  if (!block) return ExtractStatus::NoMemory;
  Sha256 hash;
  Sha256Init(&hash);
  ExtractStatus status = ExtractStatus::Done;
  for (uint64_t done = 0; done < size;) {
    const size_t take = size - done < kHashBlock ? static_cast<size_t>(size - done) : kHashBlock;
    if (stage->hooks->read_base(stage->hooks->context, base, done, block, take) != 0) {
      status = ExtractStatus::OutputFailed;
      break;
    }
    Sha256Update(&hash, block, take);
    done += take;
    if (shown) Progress(files, done, position + done);
  }
  files->release(files->context, block);
  if (status == ExtractStatus::Done) Sha256Final(&hash, digest);
  return status;
}

// The applier's hooks over the stage: the held target as its base, the staged temporary as its
// output, the stage's progress.
struct Rebuild {
  Stage* stage;
  void* base;
  void* output;
  uint64_t position;  // the overall progress where building starts
};

Rebuild* Of(void* context) { return static_cast<Rebuild*>(context); }

void* RebuildAlloc(void* context, size_t size) {
  const ExtractHooks* files = Of(context)->stage->files;
  return files->alloc(files->context, size);
}

void RebuildRelease(void* context, void* block) {
  const ExtractHooks* files = Of(context)->stage->files;
  files->release(files->context, block);
}

int RebuildReadBase(void* context, uint64_t offset, void* buffer, size_t size) {
  const CommitHooks* hooks = Of(context)->stage->hooks;
  return hooks->read_base(hooks->context, Of(context)->base, offset, buffer, size);
}

size_t RebuildWrite(void* context, const void* data, size_t size) {
  const ExtractHooks* files = Of(context)->stage->files;
  return files->write_output(files->context, Of(context)->output, data, size);
}

void RebuildProgress(void* context, uint64_t built, uint64_t) {
  Progress(Of(context)->stage->files, built, Of(context)->position + built);
}

ExtractStatus StatusOf(DeltaStatus status) {
  switch (status) {
    case DeltaStatus::Done: return ExtractStatus::Done;
    case DeltaStatus::OutputFailed:
    case DeltaStatus::BaseFailed: return ExtractStatus::OutputFailed;
    case DeltaStatus::NoMemory: return ExtractStatus::NoMemory;
    default: return ExtractStatus::DamagedData;
  }
}

// The target hashed beside the building, when its size tells which earlier version it must be.
struct Hashing {
  Stage* stage;
  void* base;
  uint64_t size;
  unsigned char digest[kSha256Size];
  ExtractStatus status;
};

void HashBeside(void* argument) {
  Hashing* hashing = static_cast<Hashing*>(argument);
  hashing->status = HashTarget(hashing->stage, hashing->base, hashing->size, 0, false, hashing->digest);
}

// The one earlier version of `size` bytes, when no other has that size and the new file has
// not (a target of the new file's size may already be new): -1 otherwise.
int OnlyBaseOfSize(const DeltaHeader& delta, uint64_t size) {
  if (size == delta.new_size) return -1;
  int found = -1;
  for (uint32_t i = 0; i < delta.base_count; ++i) {
    if (delta.bases[i].size != size) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

// Builds the new file into a staged temporary from base `index` (held as `base`): Done, or why
// not. `hashing`, when given, hashes the target beside the building, and a target that is not
// that base is refused once both have ended.
ExtractStatus Build(Stage* stage, const ArchiveSource* source, const DeltaHeader& delta, int index, void* base,
                    const char* path, uint64_t filetime, uint64_t position, Hashing* hashing) {
  const ExtractHooks* files = stage->files;
  const CommitHooks* hooks = stage->hooks;
  StagedEntry entry;
  if (!BeginStagedEntry(stage, path, &entry)) return ExtractStatus::OutputFailed;
  if (files->begin_file) files->begin_file(files->context, path, FileRange(delta.new_size));
  void* started = hashing ? hooks->start_beside(hooks->context, HashBeside, hashing) : nullptr;
  if (hashing && !started) HashBeside(hashing);
  Rebuild rebuild{stage, base, entry.file, position};
  const DeltaHooks rebuilding{&rebuild, RebuildAlloc, RebuildRelease, RebuildReadBase, RebuildWrite, RebuildProgress};
  ExtractStatus built = StatusOf(ApplyDelta(source, &delta, static_cast<uint32_t>(index), &rebuilding));
  if (started) hooks->join_beside(hooks->context, started);
  if (hashing && hashing->status != ExtractStatus::Done) {
    built = hashing->status;
  } else if (hashing && memcmp(hashing->digest, delta.bases[index].hash, kSha256Size) != 0) {
    built = ExtractStatus::UnexpectedFile;  // whatever the building made of it
  }
  if (built != ExtractStatus::Done) {
    AbortStagedEntry(stage, &entry);
    return Refuse(stage, built, path);
  }
  return FinishStagedEntry(stage, &entry, filetime) ? ExtractStatus::Done : ExtractStatus::OutputFailed;
}

// A size that neither the new file nor any earlier version has needs no reading.
bool SizeIsKnown(const DeltaHeader& delta, uint64_t size) {
  if (size == delta.new_size) return true;
  for (uint32_t i = 0; i < delta.base_count; ++i) {
    if (delta.bases[i].size == size) return true;
  }
  return false;
}

}  // namespace

bool ReadDeltaEntryStart(const ArchiveSource* source, const EntryHeader& header, uint64_t* filetime,
                         DeltaHeader* delta) {
  return ReadTimeStamp(source, filetime) &&
         ReadDeltaHeader(source, static_cast<uint64_t>(header.stored_size), delta) == DeltaStatus::Done;
}

uint64_t DeltaStagingWork(const DeltaHeader* header) {
  uint64_t largest = header->new_size;
  for (uint32_t i = 0; i < header->base_count && i < kMaxDeltaBases; ++i) {
    if (header->bases[i].size > largest) largest = header->bases[i].size;
  }
  return largest + header->new_size;
}

ExtractStatus StageDeltaEntry(Stage* stage, const ArchiveSource* source, const EntryHeader& header, const char* path,
                              uint64_t position, StagedOutcome* outcome, uint64_t* work) {
  *outcome = StagedOutcome::Staged;
  *work = 0;
  uint64_t filetime = 0;
  DeltaHeader delta;
  if (!ReadDeltaEntryStart(source, header, &filetime, &delta)) return ExtractStatus::DamagedData;
  *work = DeltaStagingWork(&delta);
  const CommitHooks* hooks = stage->hooks;
  if (!hooks->open_base || !hooks->read_base || !hooks->close_base) return ExtractStatus::DamagedData;
  uint64_t size = 0;
  void* base = hooks->open_base(hooks->context, path, &size);
  if (!base) return Refuse(stage, ExtractStatus::UnexpectedFile, path);
  if (!Hold(stage, base)) {
    hooks->close_base(hooks->context, base);
    return ExtractStatus::NoMemory;
  }
  if (!SizeIsKnown(delta, size)) return Refuse(stage, ExtractStatus::UnexpectedFile, path);
  // When the size tells which earlier version the target must be, the check of its hash runs
  // beside the building, which is thrown away if the check fails.
  const int only = OnlyBaseOfSize(delta, size);
  if (only >= 0 && hooks->start_beside && hooks->join_beside) {
    Hashing hashing{stage, base, size, {}, ExtractStatus::Done};
    return Build(stage, source, delta, only, base, path, filetime, position + size, &hashing);
  }
  const ExtractHooks* files = stage->files;
  if (files->begin_file) files->begin_file(files->context, path, FileRange(size));
  unsigned char digest[kSha256Size];
  const ExtractStatus hashed = HashTarget(stage, base, size, position, true, digest);
  if (hashed != ExtractStatus::Done) return Refuse(stage, hashed, path);
  if (size == delta.new_size && memcmp(digest, delta.new_hash, kSha256Size) == 0) {
    source->skip(source->context, static_cast<uint64_t>(header.stored_size) - DeltaHeaderSize(delta.base_count));
    *outcome = StagedOutcome::Unchanged;
    return ExtractStatus::Done;
  }
  const int index = FindDeltaBase(&delta, size, digest);
  if (index < 0) return Refuse(stage, ExtractStatus::UnexpectedFile, path);
  return Build(stage, source, delta, index, base, path, filetime, position + size, nullptr);
}
