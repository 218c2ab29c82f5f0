// Who may write into the work folder of an updater that runs with administrator rights.
#pragma once
#include <windows.h>

// The work folder's descriptor when the updater runs elevated: owned by Administrators, a
// protected DACL (nothing inherited from the temp folder) that gives Administrators and SYSTEM
// full access and Users read access only. The user's own account gets nothing of its own, as
// the same user's unelevated programs share it.
extern const char kWorkFolderSddl[];

// True when the process token holds the Administrators group enabled: an elevated token (or an
// administrator where there is no UAC). A filtered token has the group for deny only.
bool RunsElevated();

// True when the descriptor lets only Administrators and SYSTEM write: the owner is one of the
// two (an owner may always rewrite the DACL), a DACL is present, and no allowing entry gives any
// write, delete or ownership right to anyone else. Entries for children count as well.
bool WriteLimitedToAdministrators(PSECURITY_DESCRIPTOR descriptor);

// Creates the folder with kWorkFolderSddl (plainly when the descriptor cannot be given) and
// reads back what the file system keeps. True only when that read-back passes
// WriteLimitedToAdministrators.
bool CreateProtectedFolder(const char* path);
