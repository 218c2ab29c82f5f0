// The folder lock as a named mutex: it goes with the last handle, so a run that is killed leaves
// nothing behind, and it is never a file in the game folder.
#include "payload/folder_lock.h"

#include <windows.h>

#include "payload/folder_lock_name.h"
#include "shell/file_names.h"

bool HoldFolderLock(const char* folder, void** lock) {
  *lock = nullptr;
  // The full path, so that a relative spelling of the same folder meets the same lock.
  char full[kPathSize];
  const DWORD length = GetFullPathNameA(folder, sizeof full, full, nullptr);
  const char* named = length > 0 && length < sizeof full ? full : folder;
  char name[kFolderLockNameSize];
  if (!MakeFolderLockName(name, sizeof name, named)) return true;
  // The session's namespace: every updater of one player's session meets the same object.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex) return true;
  const DWORD waited = WaitForSingleObject(mutex, 0);
  // An abandoned lock belonged to a run that was killed: it is this run's now.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    *lock = mutex;
    return true;
  }
  CloseHandle(mutex);
  return false;
}

void ReleaseFolderLock(void* lock) {
  if (!lock) return;
  ReleaseMutex(static_cast<HANDLE>(lock));
  CloseHandle(static_cast<HANDLE>(lock));
}
