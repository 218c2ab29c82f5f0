// Renaming on the real file system: to a free name the new name appears with the file's bytes and
// a taken name is never replaced; over an existing file the file is replaced in one step; names of
// any kind the updater meets are taken.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "payload/rename_file.h"
#include "support/scratch_folder.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

std::string ReadText(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return "<missing>";
  char buffer[256];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  fclose(file);
  return text;
}

bool Missing(const std::string& path) { return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; }

std::string Folder(const std::string& name) {
  std::string folder = ScratchFolder::File(name);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + "\\";
}

struct RenameCase {
  const char* label;
  const char* from;
  const char* to;
};

// The shapes of a commit's renames: temporary to target, target to backup, names in code page
// 932 (a trail byte that is a backslash), and a name that differs only in case from another.
const RenameCase kRenames[] = {
    {"temporary_into_place", "stage1.dat.~zp", "stage1.dat"},
    {"old_file_aside", "stage1.dat", "stage1.dat.~zb"},
    {"japanese_names", "\x83\x5C\x83\x74\x83\x67.dat.~zp", "\x83\x5C\x83\x74\x83\x67.dat"},
    {"spaces_and_dots", "a b.c d.txt.~zp", "a b.c d.txt"},
};

void PrintTo(const RenameCase& rename, std::ostream* out) { *out << rename.label; }

class RenameToFreeNameTest : public testing::TestWithParam<RenameCase> {};

// Through the file's own handle, the way every rename of a commit goes on this system.
TEST_P(RenameToFreeNameTest, MovesTheBytesToTheFreeName) {
  const std::string folder = Folder(std::string("free_") + GetParam().label);
  const std::string from = folder + GetParam().from;
  const std::string to = folder + GetParam().to;
  WriteText(from, "new bytes");
  ASSERT_TRUE(RenameThroughFileHandle(from.c_str(), to.c_str()));
  EXPECT_TRUE(Missing(from));
  EXPECT_EQ(ReadText(to), "new bytes");
}

TEST_P(RenameToFreeNameTest, NeverReplacesATakenName) {
  const std::string folder = Folder(std::string("taken_") + GetParam().label);
  const std::string from = folder + GetParam().from;
  const std::string to = folder + GetParam().to;
  WriteText(from, "new bytes");
  WriteText(to, "old bytes");
  EXPECT_FALSE(RenameThroughFileHandle(from.c_str(), to.c_str()));
  EXPECT_FALSE(RenameToFreeName(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadText(from), "new bytes");
  EXPECT_EQ(ReadText(to), "old bytes");
}

// The commit's step with the old file kept as a second name: the new bytes in place, the old ones
// under the second name.
TEST_P(RenameToFreeNameTest, ReplacesAnExistingFileInOneStep) {
  const std::string folder = Folder(std::string("over_") + GetParam().label);
  const std::string from = folder + GetParam().from;
  const std::string to = folder + GetParam().to;
  const std::string second = folder + "0b";
  WriteText(from, "new bytes");
  WriteText(to, "old bytes");
  ASSERT_TRUE(CreateHardLinkA(second.c_str(), to.c_str(), nullptr));
  ASSERT_TRUE(RenameOverExisting(from.c_str(), to.c_str()));
  EXPECT_TRUE(Missing(from));
  EXPECT_EQ(ReadText(to), "new bytes");
  EXPECT_EQ(ReadText(second), "old bytes");
}

INSTANTIATE_TEST_SUITE_P(Shapes, RenameToFreeNameTest, testing::ValuesIn(kRenames),
                         [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.label); });

TEST(RenameToFreeName, AReadOnlyFileMovesAndStaysReadOnly) {
  const std::string folder = Folder("read_only");
  const std::string from = folder + "locked.dat";
  const std::string to = folder + "locked.dat.~zb";
  WriteText(from, "old bytes");
  ASSERT_TRUE(SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(RenameToFreeName(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadText(to), "old bytes");
  EXPECT_TRUE(GetFileAttributesA(to.c_str()) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(RenameToFreeName, AMissingFileMovesNothing) {
  const std::string folder = Folder("missing");
  EXPECT_FALSE(RenameToFreeName((folder + "gone.dat").c_str(), (folder + "there.dat").c_str()));
  EXPECT_TRUE(Missing(folder + "there.dat"));
}

// A file another program holds without sharing cannot be renamed, and stays where it is.
TEST(RenameToFreeName, AHeldFileStaysWhereItIs) {
  const std::string folder = Folder("held");
  const std::string from = folder + "game.exe";
  WriteText(from, "running");
  HANDLE held = CreateFileA(from.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RenameToFreeName(from.c_str(), (folder + "game.exe.~zb").c_str()));
  CloseHandle(held);
  EXPECT_EQ(ReadText(from), "running");
  EXPECT_TRUE(Missing(folder + "game.exe.~zb"));
}

}  // namespace
