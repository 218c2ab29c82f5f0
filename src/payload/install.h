// The install sequence of a full update, through hooks: hold the folder against a second
// updater, finish an earlier run's commit, survey every header, check the free space and that
// every file to replace is free, stage, then commit or discard; a notice may call it off or try
// it again. The earlier run's commit can also be finished on its own, as soon as the folder is
// known. The updater supplies Windows hooks and its notices; the unit tests supply stand-ins.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/commit.h"

// How an extraction ended, each way distinct. The fatal ones end the process, with the damage
// notice, in the caller: payload never ends it.
enum class PayloadResult {
  Done,        // every file in place
  NoSpace,     // called off at the free-space notice; the folder as it was
  FileInUse,   // called off at the notice of a file that cannot be replaced; the folder as it was
  WriteFailed, // a file could not be written, after its notice; the folder as it was
  Unreadable,  // the updater's own file could not be opened (fatal)
  Damaged,     // an entry is malformed or its data damaged, or no memory for it (fatal)
  Locked,      // called off at the notice of another updater at work on the folder; untouched
  AccessDenied,  // called off at the notice of a file the player may not write; the folder as it was
  PathTooLong,    // a target's path is over the system's limit, after its notice; the folder as it was
  UnexpectedFile, // a delta entry's target is no version it knows; the folder as it was
};

// Unreadable and Damaged: the run cannot go on.
bool IsFatal(PayloadResult result);

// What can be seen of a file entry's target before staging.
enum class TargetState {
  Absent,   // nothing there
  Present,  // a file, free to be replaced now
  Held,     // a file another program holds
  Folder,   // a folder in the file's place: it can never be replaced
  Denied,   // a file the player has no right to write
};

struct InstallHooks {
  void* context;
  const CommitHooks* commit;
  // The payload from its first entry header into `*source`: false when it cannot be opened.
  // One at a time; each open is followed by close_payload. `size` (may be null) receives every
  // byte from the first entry to the end, for the progress.
  bool (*open_payload)(void* context, ArchiveSource* source, uint64_t* size);
  void (*close_payload)(void* context);
  // Bytes free on the folder's drive: false when unknown, which counts as enough.
  bool (*free_space)(void* context, const char* folder, uint64_t* available);
  // `*size` receives a Present file's size.
  TargetState (*check_target)(void* context, const char* path, uint64_t* size);
  // Memory for what the check sees of each target: null when none can be had, and the commit
  // then asks the file system instead.
  void* (*alloc)(void* context, size_t size);
  void (*release)(void* context, void* block);
  // Staging begins behind the progress of `payload_size` bytes: the hooks that write the
  // files. It ends (painted and closed) before anything is committed or discarded.
  const ExtractHooks* (*begin_staging)(void* context, uint64_t payload_size);
  void (*end_staging)(void* context);
  // The notices: true to try the whole sequence again, false to call it off.
  bool (*retry_space)(void* context, uint64_t needed, uint64_t available);
  bool (*retry_in_use)(void* context, const char* path);
  void (*tell_write_failed)(void* context, const char* path);
  // The folder's lock against a second updater, held from the survey to the end of the commit:
  // false when another run holds it. Optional (null: no lock).
  bool (*lock_folder)(void* context, const char* folder);
  void (*unlock_folder)(void* context);
  // The notices of the causes named apart, each true to try again: another updater holds the
  // folder; a file may not be written (null: the in-use notice says it).
  bool (*retry_locked)(void* context);
  bool (*retry_denied)(void* context, const char* path);
  // After a write that failed: true when the system refused access to it. Optional.
  bool (*write_denied)(void* context);
  // An earlier run's commit has just been finished. Optional.
  void (*tell_recovered)(void* context);
  // What the free-space check found, for the run's record (may be null).
  void (*note_space)(void* context, uint64_t needed, uint64_t available);
  // Optional (null: tell_write_failed): a target whose path is over the system's limit, named
  // whole (it may be longer than kPathSize).
  void (*tell_path_too_long)(void* context, const char* path);
  // Optional (null: tell_write_failed): a delta entry's target is missing or none of the versions
  // the delta applies to; the update is called off with the folder as it was.
  void (*tell_unexpected_file)(void* context, const char* path);
};

// What the last attempt came to: for the tests and a record of the run.
struct InstallReport {
  bool staged;              // staging finished and the commit was tried
  ExtractReport staging;    // the staging walk's report
  CommitResult committed;   // when staged
  char path[kPathSize];     // the file a notice named
};

// Installs the payload into `folder`, trying again as long as a notice asks to. `report` may be
// null.
PayloadResult InstallPayload(const char* folder, const InstallHooks* hooks, InstallReport* report = nullptr);

// Finishes, on its own, the commit an earlier run left in `folder` (killed inside it), and says
// so: what the player is asked next is only about the new update. Done when there was nothing
// to finish, it is finished, or another updater holds the folder (its journal is its own);
// FileInUse when a file could not be moved and the player called it off at the notice.
PayloadResult FinishEarlierCommit(const char* folder, const InstallHooks* hooks, InstallReport* report = nullptr);
