// Entry point of Updata.exe: start-up order, the single-instance guard and the run of the menu.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>

#include "payload/config_check.h"
#include "payload/payload.h"
#include "settings/settings.h"
#include "shell/cp932.h"
#include "shell/lifetime.h"
#include "app/main_dialog.h"
#include "shell/services.h"
#include "shell/file_names.h"
#include "shell/system_library.h"

namespace {

constexpr int kQuietExitCode = 0;
constexpr INT_PTR kDialogFailed = -1;
constexpr char kStartupNotice[] =
    "起動に必要なファイルが不足しています。\nインストールの異常終了、起動するフォルダ異常、等を確認してください。";

void UninitializeCom() { CoUninitialize(); }

// Holds the single-instance mutex for the rest of the process; a second instance ends here.
void GuardSingleInstance() {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, UpdaterTitle());
  if (!mutex) {
    RemoveWorkFolder();
    exit(kQuietExitCode);
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    char text[kNoticeSize];
    FormatText(text, sizeof text, "[ %s ] は既に起動中です", UpdaterTitle());
    MessageBoxA(nullptr, text, TITLEBAR(), MB_ICONERROR);
    RemoveWorkFolder();
    exit(kQuietExitCode);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before anything can load a DLL at run time: never from the start or the work folder.
  RestrictDllSearch();
  CoInitialize(nullptr);
  atexit(UninitializeCom);
  CreateWorkFolder();
  if (ExtractPayload(GetWorkFolder(), ExtractMode::ConfigOnly) != PayloadResult::Done) {
    TellPayloadDamaged();
    RemoveWorkFolder();
    exit(kFatalExitCode);
  }
  HoldSettingsFile();
  if (!FileExists(kSettingsFileName)) {
    ErrorBox("%s", kStartupNotice);
    RemoveWorkFolder();
    exit(kFatalExitCode);
  }
  LoadSettings(kSettingsFileName);
  // The notice of an unreadable file or an open section has been shown.
  if (LoadDirectives(kSettingsFileName) != DirectivesResult::kRead) exit(kFatalExitCode);
  // Settings read from files someone else may have changed are never applied.
  SetReleaseBeforeRemoval(ReleaseConfigFiles);
  if (WorkFolderNeedsCheck() && HoldConfigFiles(GetWorkFolder()) != 0) {
    ErrorBox("%s", kStartupNotice);
    RemoveWorkFolder();
    exit(kFatalExitCode);
  }
  GuardSingleInstance();
  for (;;) {
    INT_PTR result = DialogBoxParamA(instance, "MAINDIALOG", nullptr, MainDialogProc, 0);
    if (result == 0) break;
    // A window that cannot be made at all would be tried again for ever.
    if (result == kDialogFailed) {
      RemoveWorkFolder();
      exit(kFatalExitCode);
    }
  }
  return 0;
}
