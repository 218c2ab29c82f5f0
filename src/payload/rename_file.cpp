// Renaming to a free name through a handle of the file itself, where the system has the call
// (Vista on), else MoveFileEx. MoveFileEx opens the destination first to see that it is free;
// under Wine every open is a round trip to the server and a scan of the folder, and a commit
// renames every file of the payload.
#include "payload/rename_file.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "shell/cp932.h"
#include "shell/system_library.h"

namespace {

using SetFileInformationByHandleFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
constexpr int kFileRenameInfo = 3;  // FILE_INFO_BY_HANDLE_CLASS, absent from the XP headers
constexpr WCHAR kNativePrefix[] = L"\\?" L"?\\";  // split: no trigraph
constexpr DWORD kNativePrefixLength = sizeof kNativePrefix / sizeof kNativePrefix[0] - 1;

// FILE_RENAME_INFO with room for the name.
struct RenameInfo {
  DWORD replace_if_exists;  // FALSE: only to a free name
  HANDLE root_directory;
  DWORD name_bytes;
  WCHAR name[kPathSize + kNativePrefixLength];
};

// The native path of a drive-letter path, made as the system makes one from a Win32 name (the
// full path, trailing dots and spaces dropped); false for any other kind of name.
bool SetNativeName(const char* path, RenameInfo* info) {
  WCHAR wide[kPathSize];
  if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, kPathSize)) return false;
  WCHAR* full = info->name + kNativePrefixLength;
  const DWORD room = static_cast<DWORD>(sizeof info->name / sizeof info->name[0]) - kNativePrefixLength;
  const DWORD length = GetFullPathNameW(wide, room, full, nullptr);
  if (length < 3 || length >= room || full[1] != L':' || full[2] != L'\\') return false;
  memcpy(info->name, kNativePrefix, kNativePrefixLength * sizeof(WCHAR));
  info->name_bytes = (kNativePrefixLength + length) * sizeof(WCHAR);
  return true;
}

}  // namespace

bool RenameThroughFileHandle(const char* from, const char* to, bool replace) {
  static const auto set_information =
      KernelFunction<SetFileInformationByHandleFunction>("SetFileInformationByHandle");
  RenameInfo info{};
  info.replace_if_exists = replace ? TRUE : FALSE;
  if (!set_information || !SetNativeName(to, &info)) return false;
  HANDLE file = CreateFileA(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = static_cast<DWORD>(offsetof(RenameInfo, name) + info.name_bytes);
  const BOOL renamed = set_information(file, kFileRenameInfo, &info, size);
  CloseHandle(file);
  return renamed != FALSE;
}

bool RenameToFreeName(const char* from, const char* to) {
  // Whatever the handle cannot do (an older system, a kind of name it is not given) MoveFileEx
  // does; a name that is taken fails both ways.
  return RenameThroughFileHandle(from, to) || MoveFileExA(from, to, 0);
}

bool RenameOverExisting(const char* from, const char* to) {
  return RenameThroughFileHandle(from, to, true) || MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
}
