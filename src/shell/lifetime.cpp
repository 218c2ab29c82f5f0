// Lifetime of one run: the start folder and the temporary work folder.
//
// Each run holds its settings file open without delete sharing from its extraction on, for as
// long as it lives. A run that ended abnormally (killed, power loss) leaves its folder behind
// with a settings file nobody holds; a later start removes such folders and never a held one.
#include "shell/lifetime.h"

#include <windows.h>

#include "shell/cp932.h"
#include "shell/file_names.h"
#include "shell/services.h"
#include "shell/system_library.h"
#include "shell/work_folder_name.h"
#include "shell/work_folder_security.h"

namespace {

constexpr char kWorkFolderPattern[] = "TempGPInstallFolder_*";
// A folder without a settings file may belong to an updater that has just created it and not
// yet extracted into it; only one older than this is taken for a leftover.
constexpr ULONGLONG kUnheldFolderAge = 10ull * 60 * 10000000;  // ten minutes in FILETIME units

char g_start_folder[kPathSize];
// The temp path, a backslash and the folder name.
char g_work_folder[kPathSize + 1 + kWorkFolderNameSize];
HANDLE g_held_settings = INVALID_HANDLE_VALUE;
// Set when the updater runs elevated but the folder could not be kept to administrators.
bool g_needs_check = false;
// What a higher part holds open in the work folder, closed before the folder is emptied.
void (*g_release_before_removal)() = nullptr;

ULONGLONG FileTimeValue(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool JoinPath(char* path, size_t size, const char* folder, const char* name) {
  return CopyText(path, size, folder) && AppendBackslashBounded(path, size) && AppendText(path, size, name);
}

// Whether the left-over folder `folder` belongs to no running updater; its settings file is deleted
// on the way, which is what proves nobody holds it.
bool IsAbandoned(const char* folder, const WIN32_FIND_DATAA& found) {
  char held[kPathSize];
  if (!JoinPath(held, sizeof held, folder, kSettingsFileName)) return false;
  if (DeleteFileA(held)) return true;
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;  // held (sharing violation) or not ours to touch
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // A creation time ahead of the clock makes the folder young, not ancient.
  ULONGLONG created = FileTimeValue(found.ftCreationTime);
  return FileTimeValue(now) > created && FileTimeValue(now) - created > kUnheldFolderAge;
}

// Empties and removes one left-over work folder. The folder is held open without delete sharing
// while its files go, so it cannot be swapped for a link to elsewhere meanwhile.
void RemoveLeftover(const char* folder, const WIN32_FIND_DATAA& found) {
  HANDLE handle = CreateFileA(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  bool plain_folder = GetFileInformationByHandle(handle, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  bool remove = plain_folder && IsAbandoned(folder, found);
  if (remove) DeleteMatchingFiles(folder, "*.*");
  CloseHandle(handle);
  // Should a link have taken the name after all, this removes the link, not what it names.
  if (remove) RemoveDirectoryA(folder);
}

// Removes the work folders of earlier runs that no running updater holds. `temp` ends in a
// backslash.
void RemoveLeftoverWorkFolders(const char* temp) {
  char pattern[kPathSize];
  if (!CopyText(pattern, sizeof pattern, temp) || !AppendText(pattern, sizeof pattern, kWorkFolderPattern)) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    char folder[kPathSize];
    if (!CopyText(folder, sizeof folder, temp) || !AppendText(folder, sizeof folder, found.cFileName)) continue;
    if (lstrcmpiA(folder, g_work_folder) == 0) continue;
    RemoveLeftover(folder, found);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

void CreateWorkFolder() {
  if (GetCurrentDirectoryA(kPathLimit, g_start_folder) > kPathLimit) g_start_folder[0] = '\0';

  char name[kWorkFolderNameSize];
  FormatWorkFolderName(name, sizeof name, MillisecondsSinceStart());

  DWORD length = GetTempPathA(kPathLimit, g_work_folder);
  if (length == 0 || length > kPathLimit) {
    // No temp path: leave the work folder empty, so that nothing is created and nothing deleted.
    g_work_folder[0] = '\0';
    return;
  }
  if (!AppendBackslashBounded(g_work_folder, sizeof g_work_folder)) {
    g_work_folder[0] = '\0';
    return;
  }
  char temp[kPathSize];
  CopyText(temp, sizeof temp, g_work_folder);
  if (!AppendText(g_work_folder, sizeof g_work_folder, name)) {
    g_work_folder[0] = '\0';
    return;
  }
  if (RunsElevated()) {
    g_needs_check = !CreateProtectedFolder(g_work_folder);
  } else {
    CreateDirectoryA(g_work_folder, nullptr);
  }
  RemoveLeftoverWorkFolders(temp);
  SetCurrentDirectoryA(g_work_folder);
}

void RemoveWorkFolder() {
  SetCurrentDirectoryA(g_start_folder);
  if (g_work_folder[0] == '\0') return;
  if (g_release_before_removal) g_release_before_removal();
  if (g_held_settings != INVALID_HANDLE_VALUE) {
    CloseHandle(g_held_settings);
    g_held_settings = INVALID_HANDLE_VALUE;
  }
  DeleteMatchingFiles(g_work_folder, "*.*");
  RemoveDirectoryA(g_work_folder);
}

const char* GetWorkFolder() { return g_work_folder; }

void HoldSettingsFile() {
  char path[kPathSize];
  if (g_work_folder[0] == '\0' || g_held_settings != INVALID_HANDLE_VALUE) return;
  if (!JoinPath(path, sizeof path, g_work_folder, kSettingsFileName)) return;
  // Reading stays open to all (the settings readers open it again); writing and deleting not.
  g_held_settings = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WorkFolderNeedsCheck() { return g_needs_check && g_work_folder[0] != '\0'; }

void SetReleaseBeforeRemoval(void (*release)()) { g_release_before_removal = release; }
