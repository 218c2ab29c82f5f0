// Quiet mode (/S): nothing may wait for a person. Every notice of the common services then
// ends the run at once with the code the current step has set, instead of showing a box.
#pragma once

void EnterQuietMode();
bool IsQuietMode();
// The code a notice ends a quiet run with from now on: each step sets what its failures mean.
void SetQuietFailure(int exit_code);
int QuietFailure();
// What a run that cannot go on ends with: kFatalExitCode for a person, who has seen its
// notice; `quiet_code`, which says why, in quiet mode.
int FatalExitCode(int quiet_code);
