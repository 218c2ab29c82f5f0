// The update of quiet mode (/S): the same steps as the menu's Update, each question and notice
// replaced by the exit code that answers it, and every step written to the run's log.
#include <cstring>

#include "payload/payload.h"
#include "shell/cp932.h"
#include "shell/exit_codes.h"
#include "shell/file_names.h"
#include "shell/quiet_mode.h"
#include "shell/run_log.h"
#include "update/exit_mapping.h"
#include "update/install_buffer.h"
#include "update/install_folder.h"
#include "update/update.h"

namespace {

const char* GivenFolderName(GivenFolder folder) {
  switch (folder) {
    case GivenFolder::Usable: return "usable";
    case GivenFolder::NetworkPath: return "a network path";
    case GivenFolder::DriveRoot: return "a drive root";
    case GivenFolder::TooLong: return "too long";
    case GivenFolder::NoKeyFile: return "no key file of the game in it";
  }
  return "refused";
}

int CheckGate() {
  const VersionGate gate = CheckVersionGate();
  if (gate == VersionGate::TooOld) LogLine("version gate: the installed version is too old");
  if (gate == VersionGate::AlreadyApplied) LogLine("version gate: this update is already applied");
  return ExitCodeOf(gate);
}

// As the manual choice settles a typed folder: its rules, the key file, then the gate.
int SettleGivenFolder(const char* given, char* folder) {
  LogLine("folder given on the command line: %s", given);
  if (!CopyText(folder, kPathSize, given)) return ExitCodeOf(GivenFolder::TooLong);
  const GivenFolder checked = CheckGivenFolder(folder);
  if (checked != GivenFolder::Usable) {
    LogLine("folder refused: %s (%s)", folder, GivenFolderName(checked));
    return ExitCodeOf(checked);
  }
  LogLine("folder: %s (given, by the rules of the manual choice)", folder);
  return CheckGate();
}

// As the registry lookup settles it: the gate first, then the registered folder.
int SettleRegisteredFolder(char* folder) {
  const int gate = CheckGate();
  if (gate != kExitUpdated) return gate;
  return ExitCodeOf(LookUpRegisteredFolder(folder));
}

}  // namespace

int RunQuietUpdate(const char* given_folder) {
  char folder[kPathSize] = "";
  SetQuietFailure(kExitGameNotFound);
  const int settled = given_folder ? SettleGivenFolder(given_folder, folder) : SettleRegisteredFolder(folder);
  if (settled != kExitUpdated) return settled;
  // A notice the install sequence has no hook for is a write that could not be made.
  SetQuietFailure(kExitWriteFailed);
  const PayloadResult extracted = ExtractPayload(folder, ExtractMode::Full);
  LogLine("files: %s", PayloadResultName(extracted));
  if (extracted != PayloadResult::Done) return ExitCodeOf(extracted);
  SetQuietFailure(kExitDirectiveFailed);
  if (!ApplyDirectives(folder)) {
    LogLine("directives: not every write succeeded");
    return kExitDirectiveFailed;
  }
  return kExitUpdated;
}
