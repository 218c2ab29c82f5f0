// The updater's work folder under Wine: who may write into it, the configuration files it
// holds, and the folders of earlier runs that ended abnormally.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver.h"
#include "shell/work_folder_security.h"

using namespace e2e;

namespace {

// The descriptor of a file or folder as SDDL (owner and DACL); empty when it cannot be read.
std::string ReadSddl(const std::string& path, PSECURITY_DESCRIPTOR* kept) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                            nullptr, kept) != ERROR_SUCCESS) {
    return std::string();
  }
  char* text = nullptr;
  std::string sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(*kept, SDDL_REVISION_1,
                                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  return sddl;
}

// Whether this file system keeps the descriptors it is given: a folder made with a protected
// DACL for SYSTEM alone reads back as such. Wine's does not: it keeps Unix permission bits and
// answers with a descriptor made from them (the owner's account and SYSTEM, full access).
bool KeepsDescriptors(const std::string& probe) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;SY)", SDDL_REVISION_1, &wanted, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, wanted, FALSE};
  BOOL created = CreateDirectoryA(probe.c_str(), &attributes);
  LocalFree(wanted);
  if (!created) return false;
  PSECURITY_DESCRIPTOR kept = nullptr;
  std::string sddl = ReadSddl(probe, &kept);
  if (kept) LocalFree(kept);
  RemoveDirectoryA(probe.c_str());
  return sddl.find("D:P(A;OICI;FA;;;SY)") != std::string::npos && sddl.find(")(") == std::string::npos;
}

// The work folders present now that were not in `before`.
std::vector<std::string> NewWorkFolders(const std::vector<std::string>& before) {
  std::vector<std::string> added;
  for (const std::string& folder : WorkFolders()) {
    if (std::find(before.begin(), before.end(), folder) == before.end()) added.push_back(folder);
  }
  return added;
}

struct Running {
  Process process;
  HWND menu = nullptr;
  std::string folder;  // its work folder
};

// Starts an updater titled `title` and waits for its menu and its one new work folder.
Running StartWithMenu(const std::string& title, const std::string& tag) {
  Running running;
  std::vector<std::string> before = WorkFolders();
  std::string exe = BuildUpdater(MenuPayload("TITLEBAR\t" + title + "\r\n"), tag);
  if (exe.empty()) return running;
  running.process = StartUpdater(exe);
  if (!running.process.valid()) return running;
  running.menu = WaitForWindow(running.process.pid(), "#32770", (title + " アップデータ").c_str());
  std::vector<std::string> added = NewWorkFolders(before);
  EXPECT_EQ(added.size(), 1u);
  if (added.size() == 1) running.folder = added[0];
  return running;
}

TEST(WorkFolder, OnlyAdministratorsAndSystemMayWriteOrTheSettingsAreHeldAgainstChange) {
  std::string probe = JoinPath(MakeTempFolder("probe"), "descriptor");
  const bool keeps = KeepsDescriptors(probe);
  Running updater = StartWithMenu("Guarded", "guarded");
  ASSERT_NE(updater.menu, nullptr);
  ASSERT_FALSE(updater.folder.empty());

  PSECURITY_DESCRIPTOR kept = nullptr;
  std::string sddl = ReadSddl(updater.folder, &kept);
  ASSERT_NE(kept, nullptr);
  std::cout << "work folder descriptor as read back: " << sddl << "\n";
  RecordProperty("work_folder_sddl", sddl);
  if (keeps) {
    EXPECT_TRUE(WriteLimitedToAdministrators(kept)) << sddl;
    EXPECT_EQ(sddl, kWorkFolderSddl);
  } else {
    // No file system descriptor to rely on: the configuration files are held, so another
    // program can neither rewrite, replace nor delete them.
    EXPECT_FALSE(WriteLimitedToAdministrators(kept)) << sddl;
    for (const char* name : {"install.env", "insttscr.rct"}) {
      std::string path = JoinPath(updater.folder, name);
      HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(file, INVALID_HANDLE_VALUE) << path;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path;
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      EXPECT_FALSE(DeleteFileA(path.c_str())) << path;
      EXPECT_FALSE(MoveFileExA(JoinPath(updater.folder, "readme.txt").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    EXPECT_EQ(ReadFileBytes(JoinPath(updater.folder, "install.env")).value_or(""), "TITLEBAR\tGuarded\r\n");
  }
  LocalFree(kept);
  CloseWithBox(updater.menu);
  EXPECT_EQ(WaitForExit(updater.process), std::optional<DWORD>(0));
  EXPECT_FALSE(DirExists(updater.folder));
}

TEST(LeftoverWorkFolders, AKilledRunsFolderGoesAtTheNextStartAndARunningOnesNever) {
  Running killed = StartWithMenu("Killed", "killed");
  ASSERT_NE(killed.menu, nullptr);
  ASSERT_FALSE(killed.folder.empty());
  Kill(killed.process);
  // Removed here should the test stop early, so no later test meets it.
  struct Tidy {
    std::string folder;
    ~Tidy() {
      if (DirExists(folder)) RemoveTree(folder);
    }
  } tidy{killed.folder};
  EXPECT_TRUE(DirExists(killed.folder)) << "a killed run leaves its work folder";
  EXPECT_TRUE(FileExists(JoinPath(killed.folder, "install.env")));

  // A folder without a settings file, just made: an updater may be between creating it and its
  // extraction, so a start leaves it.
  struct Unlocked {
    std::string folder = TempPath() + "TempGPInstallFolder_-00000001";
    ~Unlocked() { RemoveTree(folder); }
  } unlocked;
  ASSERT_TRUE(CreateDirectoryA(unlocked.folder.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(JoinPath(unlocked.folder, "insttscr.rct"), "picture"));

  Running first = StartWithMenu("First", "first");
  ASSERT_NE(first.menu, nullptr);
  EXPECT_FALSE(DirExists(killed.folder)) << "the next start removes the abandoned folder";
  EXPECT_TRUE(FileExists(JoinPath(unlocked.folder, "insttscr.rct"))) << "a young folder without settings stays";
  std::vector<std::string> files = ListFolder(first.folder);

  // A second updater, running at the same time under another title, leaves the first's alone.
  Running second = StartWithMenu("Second", "second");
  ASSERT_NE(second.menu, nullptr);
  EXPECT_NE(second.folder, first.folder);
  EXPECT_TRUE(DirExists(first.folder));
  EXPECT_EQ(ListFolder(first.folder), files);
  EXPECT_FALSE(files.empty());

  CloseWithBox(second.menu);
  EXPECT_EQ(WaitForExit(second.process), std::optional<DWORD>(0));
  EXPECT_TRUE(DirExists(first.folder));
  CloseWithBox(first.menu);
  EXPECT_EQ(WaitForExit(first.process), std::optional<DWORD>(0));
  EXPECT_FALSE(DirExists(first.folder));
  EXPECT_FALSE(DirExists(second.folder));
}

}  // namespace
