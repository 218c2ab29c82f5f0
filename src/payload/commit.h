// The journalled commit of a staged update, its rollback, and the recovery that finishes a
// commit an earlier run left behind.
#pragma once
#include <cstdint>

#include "payload/staging.h"

enum class CommitResult {
  Done,         // every target in place; no temporary, backup or journal left
  WriteFailed,  // a temporary or the journal could not be made durable: the folder as before
  Blocked,      // a target could not be moved: everything put back, the folder as before
  Pending,      // neither finished nor put back: the journal stays for the next run to finish
};

// Flushes every temporary to the disk and publishes the journal, then moves each old file aside
// and its temporary into place, carrying the read-only attribute over; deletes the backups and
// the journal. `seen` (may be null) holds, in entry order, what was seen of the first
// `seen_count` file entries' targets: the moves then need not ask first (their results are
// still checked). `path` (kPathSize bytes) names the file of a failure. Releases the stage.
CommitResult CommitStage(Stage* stage, char* path, const TargetSeen* seen = nullptr, uint32_t seen_count = 0);

enum class RecoveryResult {
  NoJournal,  // nothing to finish
  Finished,   // an earlier run's commit is complete now
  Blocked,    // a target could not be moved (`path`); the journal stays
};

// Finishes the commit an earlier run left in `folder` (a kill or a power loss during its
// commit). A journal that is not complete and well-formed is deleted unused.
RecoveryResult RecoverCommit(const char* folder, const CommitHooks* hooks, char* path);
