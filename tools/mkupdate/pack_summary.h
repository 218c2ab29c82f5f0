// The one line pack ends with: what went in, what came out, how long it took, behind which stub.
#pragma once
#include <cstdint>
#include <string>

struct PackTotals {
  std::string out;           // the updater written, as shown
  uint64_t files;
  uint64_t folders;
  uint64_t bytes_in;         // the files' contents
  uint64_t bytes_out;        // the whole updater: stub, archive and trailer
  double seconds;
  std::string stub;          // the stub's path, as shown
  std::string stub_version;  // empty when the stub carries none
  uint64_t deltas = 0;       // files among `files` that went as delta entries
};

std::string FormatPackSummary(const PackTotals& totals);
// "packing 42% (12 of 80 MB)": the progress of `done` of `total` bytes, after `what`.
std::string FormatPackProgress(uint64_t done, uint64_t total, const char* what = "packing");
