// The process-wide flag of quiet mode and the code its notices end the run with.
#include "shell/quiet_mode.h"

#include "shell/exit_codes.h"

namespace {

bool g_quiet = false;
int g_failure = kExitStartupUnreadable;

}  // namespace

void EnterQuietMode() { g_quiet = true; }
bool IsQuietMode() { return g_quiet; }
void SetQuietFailure(int exit_code) { g_failure = exit_code; }
int QuietFailure() { return g_failure; }
int FatalExitCode(int quiet_code) { return g_quiet ? quiet_code : kFatalExitCode; }
