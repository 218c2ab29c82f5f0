// Who may write into the work folder of an updater that runs with administrator rights.
//
// Between the extraction of the configuration files and their reading, another program of the
// same user could replace them in a folder that user may write; the elevated updater would then
// apply its settings (registry writes, deletions). The folder is therefore made writable by
// Administrators and SYSTEM only, and the descriptor is read back, since some file systems keep
// none (the caller then checks the files themselves).
#include "shell/work_folder_security.h"

#include <aclapi.h>
#include <sddl.h>

const char kWorkFolderSddl[] = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

namespace {

// Every right that changes the folder, its files or who may do so; generic rights included,
// because inheritable entries may carry them unmapped.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

bool IsAdministratorsOrSystem(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

}  // namespace

bool RunsElevated() {
  SID_IDENTIFIER_AUTHORITY nt_authority = {SECURITY_NT_AUTHORITY};
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

bool WriteLimitedToAdministrators(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) ||
      !IsAdministratorsOrSystem(owner)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL dacl_defaulted = FALSE;
  PACL dacl = nullptr;
  // No DACL at all grants everyone everything.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &dacl_defaulted) || !present || !dacl) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Object and callback entries are not expected here: read as granting, to be safe.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    if (!IsAdministratorsOrSystem(const_cast<DWORD*>(&allowed->SidStart))) return false;
  }
  return true;
}

bool CreateProtectedFolder(const char* path) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  bool created = false;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kWorkFolderSddl, SDDL_REVISION_1, &wanted, nullptr)) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, wanted, FALSE};
    created = CreateDirectoryA(path, &attributes) != FALSE;
    LocalFree(wanted);
  }
  // A descriptor the system refuses (an owner it will not set) still leaves a folder to work in;
  // the read-back below then tells the caller it is not protected.
  if (!created) CreateDirectoryA(path, nullptr);

  PSECURITY_DESCRIPTOR kept = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                            nullptr, &kept) != ERROR_SUCCESS) {
    return false;
  }
  bool limited = WriteLimitedToAdministrators(kept);
  LocalFree(kept);
  return limited;
}
