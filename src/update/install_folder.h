// Finding the game's install folder: the registry lookup with its version gate, and the manual choice.
#pragma once

#include "update/exit_mapping.h"

// Both finish a commit an earlier run left in the folder they settle before they ask to confirm
// it; a commit that cannot be finished and is called off at its notice counts as declined.
// 0: the registered folder is usable and confirmed, copied into `destination` (260 bytes);
// -1: not registered or unusable (a notice was shown); -2: the gate refused or the user declined.
int FindInstallFolder(char* destination);
// 0: a folder was chosen in the SETUP dialog, passed every check and was confirmed; -1 otherwise.
int ChooseInstallFolder(char* destination);
// True when the installed version may take this update; on refusal its notice has been shown.
bool PassesVersionGate();

// The steps without a notice, for a run that has nobody to ask; each says what it found in the
// run's log.
// The version gate's judgement of the installed version.
VersionGate CheckVersionGate();
// The registered folder, copied into `destination` (260 bytes) when usable; the current
// directory is the same afterwards.
RegisteredFolder LookUpRegisteredFolder(char* destination);
// A folder given on the command line (a 260-byte buffer), brought into its canonical form in
// place by the rules of the manual choice, and its key file checked.
GivenFolder CheckGivenFolder(char* folder);
