// The update procedure: folder, extraction, INI and registry directives, deletions, end dialog.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "payload/payload.h"
#include "settings/settings.h"
#include "shell/cp932.h"
#include "shell/file_names.h"
#include "shell/lifetime.h"
#include "shell/quiet_mode.h"
#include "shell/run_log.h"
#include "shell/services.h"
#include "update/directives.h"
#include "update/end_dialog.h"
#include "update/install_folder.h"
#include "update/registry_write.h"
#include "update/update.h"

namespace {

constexpr char kFirstDriveLetter = 'A';
constexpr char kLastDriveLetter = 'Z';
constexpr size_t kDriveRootSize = 4;

char g_cdrom_root[kDriveRootSize];

// 0 when the install folder is settled in `folder`, -1 when the update is called off.
int SettleInstallFolder(char* folder) {
  int found = FindInstallFolder(folder);
  if (found == 0) return 0;
  if (found == -1 &&
      AskBox("[ %s ] 本体のインストール先を特定できませんでした。\nインストール先を手動で指定しますか？",
             TITLEBAR()) &&
      ChooseInstallFolder(folder) == 0) {
    return 0;
  }
  return -1;
}

const char* Outcome(bool written) { return written ? "written" : "failed"; }

// Each write's result goes into the log; true when every one was written.
bool WriteIniDirectives() {
  const char* file = INI_FILE();
  if (file[0] == '\0') return true;
  bool all = true;
  char key[kDirectiveTextSize];
  char value[kDirectiveTextSize];
  for (const DirectiveNode* node = FirstDirective(DirectiveSection::Ini); node; node = node->next) {
    if (SplitIniLine(node->text, key, value) == 0) {
      const bool written = WritePrivateProfileStringA(INI_SECTION(), key, value, file) != 0;
      LogLine("ini [%s] %s=%s in %s: %s", INI_SECTION(), key, value, file, Outcome(written));
      all = all && written;
    } else {
      LogLine("ini line passed over: %s", node->text);
    }
  }
  return all;
}

bool WriteRegDirectives() {
  if (REG_GLOBAL()[0] == '-') return true;
  bool all = true;
  char name[kDirectiveTextSize];
  char data[kDirectiveTextSize];
  for (const DirectiveNode* node = FirstDirective(DirectiveSection::Reg); node; node = node->next) {
    if (SplitRegLine(node->text, name, data) == 0) {
      const bool written = WriteUserRegString(REG_GLOBAL(), REG_LOCAL(), name, data) == 0;
      LogLine("registry Software\\%s\\%s \"%s\"=\"%s\": %s", REG_GLOBAL(), REG_LOCAL(), name, data,
              Outcome(written));
      all = all && written;
    } else {
      LogLine("registry line passed over: %s", node->text);
    }
  }
  return all;
}

// True for a first path component that would name the install folder itself or its parent.
bool NamesFolderItself(const char* component) {
  return component[0] == '\0' || (component[0] == '.' && component[1] == '\0') ||
         (component[0] == '.' && component[1] == '.' && component[2] == '\0');
}

// Root of the first CD-ROM drive ("D:\" and so on); null when there is none, and the
// substitution then uses its own answer for a machine without one.
const char* FindCdromDrive() {
  for (char letter = kFirstDriveLetter; letter <= kLastDriveLetter; ++letter) {
    FormatText(g_cdrom_root, sizeof(g_cdrom_root), "%c:\\", letter);
    if (GetDriveTypeA(g_cdrom_root) == DRIVE_CDROM) return g_cdrom_root;
  }
  return nullptr;
}

void DeleteAfterInstall(const char* folder) {
  for (const DirectiveNode* node = FirstDirective(DirectiveSection::DelfilesAfterinst); node;
       node = node->next) {
    if (!IsDeletionInsideFolder(node->text)) {
      LogLine("deletion passed over (outside the folder): %s", node->text);
      continue;
    }
    LogLine("delete: %s", node->text);
    DeleteMatchingFiles(folder, node->text);
    const char* backslash = FindCharMb(node->text, '\\');
    if (!backslash) continue;
    char component[kPathSize];
    size_t length = static_cast<size_t>(backslash - node->text);
    if (length >= sizeof(component)) continue;
    memcpy(component, node->text, length);
    component[length] = '\0';
    // Only a subfolder may go: an empty first component or a dot would name the install
    // folder itself (or its parent) and remove it once emptied.
    if (NamesFolderItself(component)) continue;
    char path[kPathSize];
    if (!CopyText(path, sizeof(path), folder) || !AppendBackslashBounded(path, sizeof(path)) ||
        !AppendText(path, sizeof(path), component)) {
      continue;
    }
    RemoveDirectoryA(path);
  }
}

}  // namespace

bool ApplyDirectives(const char* folder) {
  SetInstallFolderRecord(folder);
  SetCdromRootLookup(FindCdromDrive);
  const bool ini = WriteIniDirectives();
  const bool reg = WriteRegDirectives();
  DeleteAfterInstall(folder);
  SetInstallFolderRecord(nullptr);
  return ini && reg;
}

int RunUpdate() {
  char folder[kPathSize] = "";
  if (SettleInstallFolder(folder) != 0) {
    ErrorBox("アップデートを中止しました");
    return -1;
  }
  const PayloadResult extracted = ExtractPayload(folder, ExtractMode::Full);
  if (IsFatal(extracted)) {
    TellPayloadDamaged();
    RemoveWorkFolder();
    EndRun(FatalExitCode(kExitPayloadDamaged));
  }
  if (extracted != PayloadResult::Done) {
    ErrorBox("アップデートを中止しました");
    return -1;
  }
  ApplyDirectives(folder);
  ShowEndInstallDialog();
  SetCurrentDirectoryA(folder);
  if (ReadmeChosen()) {
    LogLine("readme opened: %s", INSTREADMEFL());
    OpenDocument(INSTREADMEFL());
  }
  return 0;
}
