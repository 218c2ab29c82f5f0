// SHA-256 against the standard test vectors, in pieces of every size, and against sha256sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "payload/sha256.h"
#include "support/scratch_folder.h"

namespace {

// Hashes the whole message in one call and returns the digest as the text FormatSha256 writes, so
// every test compares plain strings.
std::string Hex(const std::string& message) {
  unsigned char digest[kSha256Size];
  Sha256Digest(message.data(), message.size(), digest);
  // Room for two characters per digest byte plus the terminating null.
  char text[2 * kSha256Size + 1];
  FormatSha256(digest, text);
  return text;
}

struct VectorCase {
  const char* label;
  std::string message;
  const char* digest;
};
// Lets googletest show a failing parameter by its label instead of printing its message, which for
// the last vector is a million bytes.
void PrintTo(const VectorCase& row, std::ostream* out) { *out << row.label; }

class Sha256Vectors : public testing::TestWithParam<VectorCase> {};

// The portable code and, where the processor has them, the SHA extensions.
TEST_P(Sha256Vectors, WholeMessage) {
  // Records which compression was in use, so the test can check that switching back restores it.
  const bool extensions = Sha256UsesExtensions();
  EXPECT_EQ(Hex(GetParam().message), GetParam().digest) << (extensions ? "with the SHA extensions" : "portable");
  Sha256UsePortable(true);
  EXPECT_FALSE(Sha256UsesExtensions());
  EXPECT_EQ(Hex(GetParam().message), GetParam().digest) << "portable";
  // Must run before the test ends, or every later test in the process would stay on the portable
  // code.
  Sha256UsePortable(false);
  EXPECT_EQ(Sha256UsesExtensions(), extensions);
}

// The two compressions agree on messages of every length around the block sizes.
TEST(Sha256, ExtensionsAgreeWithThePortableCode) {
  if (!Sha256UsesExtensions()) GTEST_SKIP() << "this processor has no SHA extensions";
  // A fixed seed, so a failing size gives the same bytes on every run.
  std::mt19937 random(7);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  // 55 bytes still fit the padding and length in one 64-byte block while 56 need a second; 63, 64
  // and 65 sit on a block edge, and 65536 and 70000 span many blocks.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 65536u, 70000u}) {
    const std::string fast = Hex(bytes.substr(0, size));
    Sha256UsePortable(true);
    const std::string portable = Hex(bytes.substr(0, size));
    Sha256UsePortable(false);
    EXPECT_EQ(fast, portable) << size << " bytes";
  }
}

// The same digest whatever the pieces the message arrives in.
TEST_P(Sha256Vectors, InPieces) {
  const std::string& message = GetParam().message;
  // Piece sizes that divide 64, straddle it, or exceed a block, so buffered and direct compression
  // paths both run.
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
    Sha256 hash;
    Sha256Init(&hash);
    for (size_t at = 0; at < message.size(); at += piece) {
      // The last piece is clipped: "abc" in pieces of 55 is one update of 3 bytes; the empty
      // message gets no update at all, only Sha256Final.
      Sha256Update(&hash, message.data() + at, std::min(piece, message.size() - at));
    }
    unsigned char digest[kSha256Size];
    Sha256Final(&hash, digest);
    char text[2 * kSha256Size + 1];
    FormatSha256(digest, text);
    EXPECT_EQ(std::string(text), GetParam().digest) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    testing::Values(
        VectorCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        VectorCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        VectorCase{"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        VectorCase{"896 bits",
                   "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                   "mnopqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        VectorCase{"one million a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<VectorCase>& info) {
      std::string name = info.param.label;
      // Test names may hold only letters, digits and underscores: "448 bits" becomes "448_bits".
      for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

#ifndef _WIN32
// A file of odd length with every byte value, hashed here and by the system's sha256sum.
TEST(Sha256, AgreesWithSha256sum) {
  std::mt19937 random(25);
  // 3,145,728 bytes is a whole number of 64-byte blocks, so the extra 37 leave a partial final
  // block.
  std::string bytes(3 * 1048576 + 37, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::string path = ScratchFolder::File("sha256_input.bin");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  ASSERT_EQ(pclose(pipe), 0);
  // sha256sum prints the digest first, so its first 64 characters are the hex digest.
  EXPECT_EQ(std::string(line, 64), Hex(bytes));
}
#endif

}  // namespace
