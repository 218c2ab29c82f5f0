// Scratch files of one test process: a fresh folder under the test temp folder, made on first use
// and removed with everything in it when the process ends, so no run leaves files behind and
// parallel ctest processes never meet.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

class ScratchFolder {
 public:
  // The folder's path, ending in a separator.
  static const std::string& Path() {
    static ScratchFolder folder;
    return folder.path_;
  }
  static std::string File(const std::string& name) { return Path() + name; }

  ~ScratchFolder() {
    std::error_code ignored;
    if (owner_ && OwnerId() == owner_id_) std::filesystem::remove_all(path_, ignored);
  }

 private:
  // A death test's child (forked, or started again for the "threadsafe" style, which inherits
  // the environment) writes into its parent's folder and leaves the removal to the parent.
  static constexpr const char* kInherited = "ZOLMIR_TEST_SCRATCH";

  ScratchFolder() {
    if (const char* inherited = std::getenv(kInherited)) {
      path_ = inherited;
      return;
    }
    std::random_device random;
    for (int attempt = 0; attempt < kAttempts && path_.empty(); ++attempt) {
      std::string candidate = testing::TempDir() + "zolmir_" + std::to_string(random()) + "/";
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    EXPECT_FALSE(path_.empty()) << "cannot make a scratch folder under " << testing::TempDir();
    owner_ = !path_.empty();
    owner_id_ = OwnerId();
#ifdef _WIN32
    _putenv_s(kInherited, path_.c_str());
#else
    setenv(kInherited, path_.c_str(), 1);
#endif
  }

  static long OwnerId() {
#ifdef _WIN32
    return 0;  // no fork: the process that made the folder is the one that ends with it
#else
    return static_cast<long>(getpid());
#endif
  }

  static constexpr int kAttempts = 16;
  std::string path_;
  bool owner_ = false;
  long owner_id_ = 0;
};
