// Small settings files for the tests, written to the scratch folder of the test process.
#pragma once
#include <cstdio>
#include <string>

#include "support/scratch_folder.h"

// Writes `bytes` to a fresh file in the scratch folder and gives its path.
inline std::string WriteSettingsFile(const std::string& bytes) {
  static int counter = 0;
  std::string path = ScratchFolder::File("settings_" + std::to_string(counter++) + ".env");
  FILE* file = fopen(path.c_str(), "wb");
  if (file) {
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  return path;
}

// `count` copies of `line`.
inline std::string Repeat(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}
