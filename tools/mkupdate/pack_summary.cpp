// The texts of pack's summary and progress.
#include "pack_summary.h"

#include <cstdio>

namespace {
// Shifting right by 20 divides by 2^20, so sizes show in whole mebibytes rounded down: 12,582,912
// bytes shows as 12.
constexpr int kMegabyteShift = 20;
}

std::string FormatPackSummary(const PackTotals& t) {
  char ratio[32] = "-";
  // With no bytes in, the ratio stays "-" so nothing is divided by zero; bytes_out also counts the
  // stub and trailer, so 1,200 out of 1,000 in shows as "120%".
  if (t.bytes_in > 0) {
    snprintf(ratio, sizeof ratio, "%.0f%%", static_cast<double>(t.bytes_out) * 100.0 / static_cast<double>(t.bytes_in));
  }
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.1f s", t.seconds);
  std::string deltas;
  if (t.deltas) deltas = " (" + std::to_string(t.deltas) + (t.deltas == 1 ? " as a delta)" : " as deltas)");
  return t.out + ": written: " + std::to_string(t.files) + (t.files == 1 ? " file" : " files") + deltas + ", " +
         std::to_string(t.folders) + (t.folders == 1 ? " folder, " : " folders, ") + std::to_string(t.bytes_in) +
         " bytes in, " + std::to_string(t.bytes_out) + " bytes out (" + ratio + "), " + seconds + "; stub " +
         t.stub + " " + (t.stub_version.empty() ? "(no version)" : t.stub_version);
}

std::string FormatPackProgress(uint64_t done, uint64_t total, const char* what) {
  // An empty total counts as finished. Integer division truncates, so 419 of 1000 bytes gives 41.
  int percent = total ? static_cast<int>(done * 100 / total) : 100;
  return std::string(what) + " " + std::to_string(percent) + "% (" + std::to_string(done >> kMegabyteShift) + " of " +
         std::to_string(total >> kMegabyteShift) + " MB)";
}
