// The exit codes a launcher reads: every code keeps its documented value, no two ways of ending
// share one, and each result of the folder's rules, the gate and the install sequence maps to
// its code.
#include <gtest/gtest.h>

#include <set>

#include "shell/exit_codes.h"
#include "update/exit_mapping.h"

namespace {

// The README's table: a change here is a change for every launcher.
struct Documented {
  const char* name;
  int code;
  int value;
};

// Fatal is the only negative value. The table's order does not matter to either test.
const Documented kDocumented[] = {
    {"Updated", kExitUpdated, 0},
    {"Fatal", kFatalExitCode, -1},
    {"AlreadyRunning", kExitAlreadyRunning, 1},
    {"BadCommandLine", kExitBadCommandLine, 2},
    {"StartupUnreadable", kExitStartupUnreadable, 3},
    {"PayloadDamaged", kExitPayloadDamaged, 4},
    {"GameNotFound", kExitGameNotFound, 10},
    {"VersionTooOld", kExitVersionTooOld, 11},
    {"AlreadyApplied", kExitAlreadyApplied, 12},
    {"FolderRefused", kExitFolderRefused, 13},
    {"GameLocked", kExitGameLocked, 14},
    {"NoSpace", kExitNoSpace, 20},
    {"FileInUse", kExitFileInUse, 21},
    {"WriteFailed", kExitWriteFailed, 22},
    {"AccessDenied", kExitAccessDenied, 23},
    {"PathTooLong", kExitPathTooLong, 24},
    {"UnexpectedFile", kExitUnexpectedFile, 25},
    {"DirectiveFailed", kExitDirectiveFailed, 30},
};

TEST(ExitCodes, KeepTheirDocumentedValues) {
  for (const Documented& row : kDocumented) EXPECT_EQ(row.code, row.value) << row.name;
}

// set::insert returns false in .second for a value already seen, which names the second row that
// shares a code.
TEST(ExitCodes, AreDistinct) {
  std::set<int> seen;
  for (const Documented& row : kDocumented) EXPECT_TRUE(seen.insert(row.code).second) << row.name;
}

struct PayloadRow {
  PayloadResult result;
  int code;
};

// Unreadable and Damaged share kExitPayloadDamaged, so several results may map to one code.
// AreDistinct checks only the codes against each other.
const PayloadRow kPayloadRows[] = {
    {PayloadResult::Done, kExitUpdated},
    {PayloadResult::NoSpace, kExitNoSpace},
    {PayloadResult::FileInUse, kExitFileInUse},
    {PayloadResult::WriteFailed, kExitWriteFailed},
    {PayloadResult::Unreadable, kExitPayloadDamaged},
    {PayloadResult::Damaged, kExitPayloadDamaged},
    {PayloadResult::Locked, kExitGameLocked},
    {PayloadResult::AccessDenied, kExitAccessDenied},
    {PayloadResult::PathTooLong, kExitPathTooLong},
    {PayloadResult::UnexpectedFile, kExitUnexpectedFile},
};

TEST(ExitCodeOf, EveryPayloadResult) {
  for (const PayloadRow& row : kPayloadRows) {
    // The enum class is printed through an int cast, so a failure names the result by its number.
    EXPECT_EQ(ExitCodeOf(row.result), row.code) << static_cast<int>(row.result);
  }
}

TEST(ExitCodeOf, VersionGate) {
  // Pass maps to kExitUpdated (0), the same code as a finished update.
  EXPECT_EQ(ExitCodeOf(VersionGate::Pass), kExitUpdated);
  EXPECT_EQ(ExitCodeOf(VersionGate::TooOld), kExitVersionTooOld);
  EXPECT_EQ(ExitCodeOf(VersionGate::AlreadyApplied), kExitAlreadyApplied);
}

// Every failing registry state ends as kExitGameNotFound; the launcher cannot tell them apart.
TEST(ExitCodeOf, RegisteredFolder) {
  EXPECT_EQ(ExitCodeOf(RegisteredFolder::Usable), kExitUpdated);
  EXPECT_EQ(ExitCodeOf(RegisteredFolder::NotInstalled), kExitGameNotFound);
  EXPECT_EQ(ExitCodeOf(RegisteredFolder::Unusable), kExitGameNotFound);
  EXPECT_EQ(ExitCodeOf(RegisteredFolder::TooLong), kExitGameNotFound);
}

struct GivenRow {
  InstallPathResult path;
  GivenFolder folder;
  int code;
};

const GivenRow kGivenRows[] = {
    {InstallPathResult::Ok, GivenFolder::Usable, kExitUpdated},
    {InstallPathResult::NetworkPath, GivenFolder::NetworkPath, kExitFolderRefused},
    {InstallPathResult::DriveRoot, GivenFolder::DriveRoot, kExitFolderRefused},
    {InstallPathResult::TooLong, GivenFolder::TooLong, kExitFolderRefused},
};

// Each InstallPathResult is first turned into a GivenFolder and then into its code. Every refusal
// of a typed folder gives kExitFolderRefused.
TEST(ExitCodeOf, GivenFolderThroughTheRulesOfTheManualChoice) {
  for (const GivenRow& row : kGivenRows) {
    EXPECT_EQ(GivenFolderOf(row.path), row.folder) << static_cast<int>(row.path);
    EXPECT_EQ(ExitCodeOf(GivenFolderOf(row.path)), row.code) << static_cast<int>(row.path);
  }
  // NoKeyFile has no InstallPathResult to come from, so its code is checked directly.
  EXPECT_EQ(ExitCodeOf(GivenFolder::NoKeyFile), kExitFolderRefused);
}

}  // namespace
