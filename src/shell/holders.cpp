// Finding the programs that hold a file: the Restart Manager (rstrtmgr.dll, loaded from the
// system folder at run time: it is no known DLL and the import table names none but those),
// else a Toolhelp snapshot of the programs started from the game's folder.
#include "shell/holders.h"

#include <windows.h>
#include <restartmanager.h>
#include <tlhelp32.h>

#include <cstring>

#include "shell/cp932.h"
#include "shell/file_names.h"
#include "shell/system_library.h"

namespace {

constexpr UINT kJapaneseCodePage = 932;
constexpr char kNameSeparator[] = "、";
// Processes the Restart Manager is asked about at once; more than a notice names.
constexpr UINT kMostListed = 16;
// Wide paths: room for a long image path of another program.
constexpr DWORD kWidePathSize = 1024;

using RmStartSessionFunction = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RmRegisterResourcesFunction = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using RmGetListFunction = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using RmEndSessionFunction = DWORD(WINAPI*)(DWORD);
// Vista and later: XP has no such call, and the program targets XP.
using QueryFullProcessImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

// The names found so far, each once.
struct HolderNames {
  char names[kMostHolders][kPathSize];
  int count;
};

void AddName(HolderNames* found, const wchar_t* wide_name) {
  if (found->count >= kMostHolders || !wide_name[0]) return;
  char name[kPathSize];
  int length = WideCharToMultiByte(kJapaneseCodePage, 0, wide_name, -1, name, sizeof name, nullptr, nullptr);
  if (length <= 1) return;
  // Two copies of one program are named once.
  for (int i = 0; i < found->count; ++i) {
    if (lstrcmpiA(found->names[i], name) == 0) return;
  }
  CopyText(found->names[found->count++], kPathSize, name);
}

const wchar_t* FileNamePart(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c; ++c) {
    if (*c == L'\\' || *c == L'/') name = c + 1;
  }
  return name;
}

// The executable's full path of a running process; false when it cannot be read.
bool ImagePathOf(DWORD pid, wchar_t* path, DWORD size) {
  static const auto query = KernelFunction<QueryFullProcessImageNameFunction>("QueryFullProcessImageNameW");
  if (!query) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  DWORD length = size;
  BOOL read = query(process, 0, path, &length);
  CloseHandle(process);
  return read && length > 0 && length < size;
}

// This updater and the program that started it (a launcher, or the test that drives it).
struct Excluded {
  DWORD self;
  DWORD parent;
};

Excluded ExcludedProcesses(HANDLE snapshot) {
  Excluded excluded{GetCurrentProcessId(), 0};
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == excluded.self) excluded.parent = entry.th32ParentProcessID;
  }
  return excluded;
}

bool IsExcluded(const Excluded& excluded, DWORD pid) { return pid == excluded.self || pid == excluded.parent; }

void FindWithRestartManager(const wchar_t* path, const Excluded& excluded, HolderNames* names) {
  HMODULE library = LoadSystemLibrary("rstrtmgr.dll");
  if (!library) return;
  auto start = SystemFunction<RmStartSessionFunction>(library, "RmStartSession");
  auto add = SystemFunction<RmRegisterResourcesFunction>(library, "RmRegisterResources");
  auto list = SystemFunction<RmGetListFunction>(library, "RmGetList");
  auto end = SystemFunction<RmEndSessionFunction>(library, "RmEndSession");
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start && add && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
    LPCWSTR files[1] = {path};
    RM_PROCESS_INFO info[kMostListed];
    UINT needed = 0;
    UINT count = kMostListed;
    DWORD reasons = 0;
    if (add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        list(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
      for (UINT i = 0; i < count && i < kMostListed; ++i) {
        const DWORD pid = info[i].Process.dwProcessId;
        if (IsExcluded(excluded, pid)) continue;
        wchar_t image[kWidePathSize];
        AddName(names, ImagePathOf(pid, image, kWidePathSize) ? FileNamePart(image) : info[i].strAppName);
      }
    }
    end(session);
  }
  FreeLibrary(library);
}

bool SameWideChar(wchar_t a, wchar_t b) {
  if (a == b) return true;
  if (a == L'/') a = L'\\';
  if (b == L'/') b = L'\\';
  return CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(a))) ==
         CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(b)));
}

// True when `image` lies inside `folder` (no trailing separator), at any depth.
bool LiesInside(const wchar_t* image, const wchar_t* folder) {
  size_t i = 0;
  for (; folder[i]; ++i) {
    if (!image[i] || !SameWideChar(image[i], folder[i])) return false;
  }
  return image[i] == L'\\' || image[i] == L'/';
}

void FindStartedFromFolder(HANDLE snapshot, const wchar_t* folder, const Excluded& excluded, HolderNames* names) {
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (IsExcluded(excluded, entry.th32ProcessID)) continue;
    wchar_t image[kWidePathSize];
    if (!ImagePathOf(entry.th32ProcessID, image, kWidePathSize)) continue;
    if (LiesInside(image, folder)) AddName(names, FileNamePart(image));
  }
}

bool ToWide(const char* text, wchar_t* wide, int size) {
  return MultiByteToWideChar(kJapaneseCodePage, 0, text, -1, wide, size) > 0;
}

}  // namespace

int FindFileHolders(const char* path, const char* folder, char* names, size_t size) {
  if (size == 0) return 0;
  names[0] = '\0';
  HolderNames found;
  found.count = 0;
  wchar_t wide_path[kWidePathSize];
  wchar_t wide_folder[kWidePathSize];
  if (!ToWide(path, wide_path, kWidePathSize) || !ToWide(folder, wide_folder, kWidePathSize)) return 0;
  size_t folder_length = wcslen(wide_folder);
  while (folder_length > 0 && (wide_folder[folder_length - 1] == L'\\' || wide_folder[folder_length - 1] == L'/')) {
    wide_folder[--folder_length] = L'\0';
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  Excluded excluded{GetCurrentProcessId(), 0};
  if (snapshot != INVALID_HANDLE_VALUE) excluded = ExcludedProcesses(snapshot);
  FindWithRestartManager(wide_path, excluded, &found);
  if (found.count == 0 && snapshot != INVALID_HANDLE_VALUE && folder_length > 0) {
    FindStartedFromFolder(snapshot, wide_folder, excluded, &found);
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  // Names that do not fit whole are left out rather than cut.
  int written = 0;
  for (int i = 0; i < found.count; ++i) {
    char joined[kPathSize * kMostHolders];
    CopyText(joined, sizeof joined, names);
    if (written > 0 && !AppendText(joined, sizeof joined, kNameSeparator)) break;
    if (!AppendText(joined, sizeof joined, found.names[i]) || strlen(joined) >= size) break;
    CopyText(names, size, joined);
    ++written;
  }
  return written;
}
