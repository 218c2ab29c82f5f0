// Installation lookup through the registry, the version gate and the shared install folder buffer.
#include <windows.h>

#include <cstring>

#include "payload/payload.h"
#include "settings/settings.h"
#include "shell/cp932.h"
#include "shell/run_log.h"
#include "shell/services.h"
#include "update/install_buffer.h"
#include "update/install_folder.h"
#include "update/registry.h"

namespace {

char g_install_folder[kPathSize];

// Steps of the lookup that may change the current directory; the caller restores it.
RegisteredFolder CheckRegisteredFolder() {
  if (ReadMachineRegInt(REG_GLOBAL(), REG_LOCAL(), "IsInst", 0) == 0) return RegisteredFolder::NotInstalled;
  // Read into room enough for any 512-byte value, so that a folder that would not fit the
  // buffer is refused instead of being cut into some other folder's path.
  char registered[kFolderWorkSize];
  ReadMachineRegString(REG_GLOBAL(), REG_LOCAL(), "InstTo", "", registered, sizeof registered);
  if (strlen(registered) >= kPathSize) return RegisteredFolder::TooLong;
  CopyText(g_install_folder, sizeof g_install_folder, registered);
  if (g_install_folder[0] == '\0') return RegisteredFolder::Unusable;
  const char* keyfile = KEYFILE();
  if (keyfile) {
    char keypath[kFolderWorkSize];
    FormatText(keypath, sizeof keypath, "%s\\%s", g_install_folder, keyfile);
    if (strlen(keypath) >= kPathSize) return RegisteredFolder::TooLong;
    if (!FileExists(keypath)) return RegisteredFolder::Unusable;
  }
  if (!SetCurrentDirectoryA(g_install_folder)) return RegisteredFolder::Unusable;
  return RegisteredFolder::Usable;
}

}  // namespace

const char kPathTooLongNotice[] = "インストール先のパスが長すぎます\n短いパスのフォルダを指定してください";

char* InstallFolderBuffer() { return g_install_folder; }

VersionGate CheckVersionGate() {
  const char* value_name = CHKREG();
  if (!value_name) {
    LogLine("version gate: none");
    return VersionGate::Pass;
  }
  int version = ReadUserRegInt(REG_GLOBAL(), REG_LOCAL(), value_name, 0);
  LogLine("installed version: %d (this update takes %d to %d)", version, CHKREGVER(), CHKREGVERHIGH());
  if (version < CHKREGVER()) return VersionGate::TooOld;
  if (version > CHKREGVERHIGH()) return VersionGate::AlreadyApplied;
  return VersionGate::Pass;
}

bool PassesVersionGate() {
  switch (CheckVersionGate()) {
    case VersionGate::Pass:
      return true;
    case VersionGate::TooOld:
      ErrorBox("アップデート元のバージョンが不適合です");
      return false;
    case VersionGate::AlreadyApplied:
      ErrorBox("既にアップデート適応済みです");
      return false;
  }
  return false;
}

RegisteredFolder LookUpRegisteredFolder(char* destination) {
  char saved[kFolderWorkSize];
  DWORD saved_length = GetCurrentDirectoryA(sizeof saved, saved);
  RegisteredFolder lookup = CheckRegisteredFolder();
  if (saved_length > 0 && saved_length < sizeof saved) SetCurrentDirectoryA(saved);
  if (lookup == RegisteredFolder::Usable) {
    LogLine("folder found in the registry (InstTo): %s", g_install_folder);
    CopyText(destination, kPathSize, g_install_folder);
  } else {
    LogLine("registered folder: %s", lookup == RegisteredFolder::NotInstalled ? "not installed (IsInst)"
                                      : lookup == RegisteredFolder::TooLong ? "too long" : "unusable");
  }
  return lookup;
}

int FindInstallFolder(char* destination) {
  if (!PassesVersionGate()) return -2;
  char found[kPathSize];
  switch (LookUpRegisteredFolder(found)) {
    case RegisteredFolder::NotInstalled:
      ErrorBox("本体がインストールされていません");
      return -1;
    case RegisteredFolder::Unusable:
      ErrorBox("インストール先が特定できませんでした\n本体プログラムをインストールしてから実行してください");
      return -1;
    case RegisteredFolder::TooLong:
      ErrorBox("%s", kPathTooLongNotice);
      return -1;
    case RegisteredFolder::Usable:
      break;
  }
  // An earlier run's commit is finished first: the answer below is only about the new update.
  if (!FinishEarlierUpdate(found)) return -2;
  if (!AskBox("[%s]をアップデートします", found)) return -2;
  CopyText(destination, kPathSize, found);
  return 0;
}
