// Exit codes of the folder's rules, the version gate and the install sequence.
#include "update/exit_mapping.h"

#include "shell/exit_codes.h"

// Every install result has its own code except Unreadable and Damaged, which share
// kExitPayloadDamaged.
int ExitCodeOf(PayloadResult result) {
  switch (result) {
    case PayloadResult::Done: return kExitUpdated;
    case PayloadResult::NoSpace: return kExitNoSpace;
    case PayloadResult::FileInUse: return kExitFileInUse;
    case PayloadResult::WriteFailed: return kExitWriteFailed;
    case PayloadResult::Unreadable:
    case PayloadResult::Damaged: return kExitPayloadDamaged;
    case PayloadResult::Locked: return kExitGameLocked;
    case PayloadResult::AccessDenied: return kExitAccessDenied;
    case PayloadResult::PathTooLong: return kExitPathTooLong;
    case PayloadResult::UnexpectedFile: return kExitUnexpectedFile;
  }
  // This is reached only by a value outside the enumerators, such as a cast integer, and it
  // reports a failed write rather than success.
  return kExitWriteFailed;
}

int ExitCodeOf(VersionGate gate) {
  switch (gate) {
    case VersionGate::Pass: return kExitUpdated;
    case VersionGate::TooOld: return kExitVersionTooOld;
    case VersionGate::AlreadyApplied: return kExitAlreadyApplied;
  }
  // A gate value outside the enumerators counts as too old, so it can never come out as updated.
  return kExitVersionTooOld;
}

int ExitCodeOf(RegisteredFolder folder) {
  // NotInstalled, Unusable and TooLong share kExitGameNotFound; only the run's log tells them
  // apart.
  return folder == RegisteredFolder::Usable ? kExitUpdated : kExitGameNotFound;
}

// NetworkPath, DriveRoot, TooLong and NoKeyFile all give kExitFolderRefused.
int ExitCodeOf(GivenFolder folder) {
  return folder == GivenFolder::Usable ? kExitUpdated : kExitFolderRefused;
}

// No path result maps to NoKeyFile; here a result is only about the path's form.
GivenFolder GivenFolderOf(InstallPathResult result) {
  switch (result) {
    case InstallPathResult::Ok: return GivenFolder::Usable;
    case InstallPathResult::NetworkPath: return GivenFolder::NetworkPath;
    case InstallPathResult::DriveRoot: return GivenFolder::DriveRoot;
    case InstallPathResult::TooLong: return GivenFolder::TooLong;
  }
  // A value outside the enumerators becomes TooLong, which is a refusal and never Usable.
  return GivenFolder::TooLong;
}

const char* PayloadResultName(PayloadResult result) {
  switch (result) {
    case PayloadResult::Done: return "done";
    case PayloadResult::NoSpace: return "not enough free space";
    case PayloadResult::FileInUse: return "a file in use";
    case PayloadResult::WriteFailed: return "a write failed";
    case PayloadResult::Unreadable: return "the updater's own file unreadable";
    case PayloadResult::Damaged: return "the payload damaged";
    case PayloadResult::Locked: return "another updater is updating the game";
    case PayloadResult::AccessDenied: return "access denied";
    case PayloadResult::PathTooLong: return "a path too long";
    case PayloadResult::UnexpectedFile: return "an unexpected file";
  }
  return "unknown";
}
