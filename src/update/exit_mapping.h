// What each way a run can end means as an exit code (shell/exit_codes.h): the results of the
// folder's rules, the version gate and the install sequence. Portable, so the mapping is
// unit-tested on the host.
#pragma once

#include "payload/install.h"
#include "update/install_path.h"

// What the version gate made of the installed version.
enum class VersionGate { Pass, TooOld, AlreadyApplied };

// What became of the registered folder, before anyone is asked about it.
enum class RegisteredFolder { Usable, NotInstalled, Unusable, TooLong };

// A folder given on the command line, through the rules of the manual choice.
enum class GivenFolder { Usable, NetworkPath, DriveRoot, TooLong, NoKeyFile };

int ExitCodeOf(PayloadResult result);
int ExitCodeOf(VersionGate gate);
int ExitCodeOf(RegisteredFolder folder);
int ExitCodeOf(GivenFolder folder);
GivenFolder GivenFolderOf(InstallPathResult result);
// The result's name, for the run's log.
const char* PayloadResultName(PayloadResult result);
