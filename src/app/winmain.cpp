// Entry point of Updata.exe: the command line, start-up order, the single-instance guard, and
// the run of the menu or, in quiet mode, of the update alone.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>

#include "payload/config_check.h"
#include "payload/payload.h"
#include "settings/settings.h"
#include "shell/command_line.h"
#include "shell/cp932.h"
#include "shell/exit_codes.h"
#include "shell/lifetime.h"
#include "app/main_dialog.h"
#include "shell/quiet_mode.h"
#include "shell/run_log.h"
#include "shell/services.h"
#include "shell/file_names.h"
#include "shell/system_library.h"
#include "update/update.h"

namespace {

constexpr INT_PTR kDialogFailed = -1;
constexpr char kStartupNotice[] =
    "起動に必要なファイルが不足しています。\nインストールの異常終了、起動するフォルダ異常、等を確認してください。";

void UninitializeCom() { CoUninitialize(); }

// A person's run ends with 0 here, having been told; a quiet one with its own code.
[[noreturn]] void EndAsAlreadyRunning() {
  RemoveWorkFolder();
  EndRun(IsQuietMode() ? kExitAlreadyRunning : kExitUpdated);
}

// Holds the single-instance mutex for the rest of the process; a second instance ends here.
void GuardSingleInstance() {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, UpdaterTitle());
  if (!mutex) {
    LogLine("the single-instance guard could not be made");
    EndAsAlreadyRunning();
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    char text[kNoticeSize];
    FormatText(text, sizeof text, "[ %s ] は既に起動中です", UpdaterTitle());
    LogLine("notice: %s", text);
    if (!IsQuietMode()) MessageBoxA(nullptr, text, TITLEBAR(), MB_ICONERROR);
    EndAsAlreadyRunning();
  }
}

// The log opens before the work folder becomes current, so a relative name is taken from where
// the program was started. A bad switch ends only a quiet run: without /S nothing changes.
void ReadCommandLine(const char* tail, CommandLine* line) {
  const CommandLineResult parsed = ParseCommandLine(tail, line);
  if (line->has_log) OpenRunLog(line->log);
  LogLine("command line: %s", tail ? tail : "");
  if (!line->quiet) return;
  EnterQuietMode();
  if (parsed != CommandLineResult::Ok) {
    LogLine("switch not understood: %s", line->bad);
    EndRun(kExitBadCommandLine);
  }
}

[[noreturn]] void EndStartup(int quiet_code) {
  RemoveWorkFolder();
  EndRun(FatalExitCode(quiet_code));
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
  // Before anything can load a DLL at run time: never from the start or the work folder.
  RestrictDllSearch();
  static CommandLine line;
  ReadCommandLine(tail, &line);
  CoInitialize(nullptr);
  atexit(UninitializeCom);
  CreateWorkFolder();
  SetQuietFailure(kExitPayloadDamaged);
  if (ExtractPayload(GetWorkFolder(), ExtractMode::ConfigOnly) != PayloadResult::Done) {
    TellPayloadDamaged();
    EndStartup(kExitPayloadDamaged);
  }
  // From here a notice in quiet mode (a file that cannot be opened) is a start-up file unread.
  SetQuietFailure(kExitStartupUnreadable);
  HoldSettingsFile();
  if (!FileExists(kSettingsFileName)) {
    ErrorBox("%s", kStartupNotice);
    EndStartup(kExitStartupUnreadable);
  }
  LoadSettings(kSettingsFileName);
  // The notice of an unreadable file or an open section has been shown.
  if (LoadDirectives(kSettingsFileName) != DirectivesResult::kRead) EndRun(FatalExitCode(kExitStartupUnreadable));
  // Settings read from files someone else may have changed are never applied.
  SetReleaseBeforeRemoval(ReleaseConfigFiles);
  if (WorkFolderNeedsCheck() && HoldConfigFiles(GetWorkFolder()) != 0) {
    ErrorBox("%s", kStartupNotice);
    EndStartup(kExitStartupUnreadable);
  }
  GuardSingleInstance();
  if (IsQuietMode()) {
    const int code = RunQuietUpdate(line.has_folder ? line.folder : nullptr);
    RemoveWorkFolder();
    EndRun(code);
  }
  for (;;) {
    INT_PTR result = DialogBoxParamA(instance, "MAINDIALOG", nullptr, MainDialogProc, 0);
    if (result == 0) break;
    // A window that cannot be made at all would be tried again for ever.
    if (result == kDialogFailed) {
      RemoveWorkFolder();
      EndRun(kFatalExitCode);
    }
  }
  LogExitCode(kExitUpdated);
  return kExitUpdated;
}
