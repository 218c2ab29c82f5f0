// The folder lock's name: one name for every spelling of a folder, another for any other folder.
#include "payload/folder_lock_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the lock name for folder into a buffer of kFolderLockNameSize. A refusal fails the
// calling test, and the returned string ends at the terminating zero.
std::string LockName(const std::string& folder) {
  char name[kFolderLockNameSize];
  EXPECT_TRUE(MakeFolderLockName(name, sizeof name, folder.c_str()));
  return name;
}

struct SpellingCase {
  const char* name;
  std::string a;
  std::string b;
  // Whether a and b must give the same lock name.
  bool same;
};

void PrintTo(const SpellingCase& row, std::ostream* out) { *out << row.name; }

// 83 41 is ア, 83 61 is ヂ: the same bytes a case fold would make equal.
const SpellingCase kSpellings[] = {
    {"itself", "C:\\Games\\Game", "C:\\Games\\Game", true},
    {"letter_case", "C:\\Games\\Game", "c:\\GAMES\\game", true},
    {"trailing_separator", "C:\\Games\\Game", "C:\\Games\\Game\\", true},
    {"slashes", "C:\\Games\\Game", "C:/Games/Game/", true},
    {"another_folder", "C:\\Games\\Game", "C:\\Games\\Game2", false},
    {"parent", "C:\\Games\\Game", "C:\\Games", false},
    {"trail_bytes_keep_their_case", "C:\\\x83\x41", "C:\\\x83\x61", false},
    {"trail_byte_backslash_is_no_separator", "C:\\\x83\x5C", "C:\\\x83", false},
};

class Spelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Spelling, NamesTheSameLockOnlyForTheSameFolder) {
  const SpellingCase& c = GetParam();
  // Both names are printed when the comparison goes the wrong way.
  EXPECT_EQ(LockName(c.a) == LockName(c.b), c.same) << LockName(c.a) << " " << LockName(c.b);
}

INSTANTIATE_TEST_SUITE_P(Table, Spelling, ::testing::ValuesIn(kSpellings),
                         [](const ::testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.name); });

TEST(FolderLockName, IsShortAndFitsOrIsRefused) {
  // A folder path of 258 bytes gives a name that fills the buffer except for its last byte, starts
  // with the prefix and holds no backslash.
  const std::string name = LockName("C:\\" + std::string(255, 'a'));
  EXPECT_EQ(name.size(), kFolderLockNameSize - 1);
  EXPECT_EQ(name.rfind(kFolderLockPrefix, 0), 0u);
  EXPECT_EQ(name.find('\\'), std::string::npos);
  // A buffer one byte short of kFolderLockNameSize is refused.
  char small[kFolderLockNameSize - 1];
  EXPECT_FALSE(MakeFolderLockName(small, sizeof small, "C:\\Game"));
}

}  // namespace
