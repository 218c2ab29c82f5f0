// Staging of a delta entry: the target read and hashed, then left as it is (already the new
// file), rebuilt into its numbered temporary from the earlier version it is, or refused.
#pragma once
#include <cstdint>

#include "payload/delta.h"
#include "payload/staging.h"

// The time stamp and the delta header of the delta entry `header`, which the source stands
// before: false when either is short or malformed. The operation streams follow.
bool ReadDeltaEntryStart(const ArchiveSource* source, const EntryHeader& header, uint64_t* filetime,
                         DeltaHeader* delta);

// Bytes staging reads and writes for a delta entry at most: its largest earlier version (or the
// new file, which a target may already be) hashed, then the new file built.
uint64_t DeltaStagingWork(const DeltaHeader* header);

// Stages the delta entry `header` whose time stamp the source stands at, into `path`'s staged
// file, moving the progress from `position` over at most `*work` (DeltaStagingWork) bytes. The
// target is held (stage->held) until the commit has moved it. Done with `outcome` set and the
// source after the entry, or why not (OutputFailed and UnexpectedFile with stage->failed naming
// the file).
ExtractStatus StageDeltaEntry(Stage* stage, const ArchiveSource* source, const EntryHeader& header, const char* path,
                              uint64_t position, StagedOutcome* outcome, uint64_t* work);
