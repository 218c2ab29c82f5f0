// Benchmark under Wine: the real update (Updata.exe, from Yes in the confirmation to the end
// dialog) of a game whose large archive file changed, once with the file carried as a delta and
// once whole, interleaved round by round, with the updater's peak private memory in each run.
// scripts/bench-delta.py makes the game's versions and packs both updaters with mkupdate.
// Usage: bench_delta_update ROUNDS (LABEL DELTA_EXE WHOLE_EXE OLD_FILE NEW_SIZE)...
// Not a test: the figures depend on the machine.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

// The game the script packs: install.env names these.
constexpr char kGlobal[] = "ZolmirBenchDelta";
constexpr char kLocal[] = "Game";
constexpr char kCaption[] = "BenchDelta アップデータ";
constexpr char kScene[] = "data\\scene.arc";
constexpr unsigned kUpdateWaitMs = 600000;

struct Run {
  double seconds;
  double peak_mib;  // the updater's peak private bytes
};

// The game folder holding the earlier version, registered.
bool Prepare(const std::string& game, const std::string& old_file) {
  RemoveTree(game);
  if (!CreateDirectoryA(game.c_str(), nullptr) || !CreateDirectoryA(JoinPath(game, "data").c_str(), nullptr)) {
    return false;
  }
  return CopyFileA(old_file.c_str(), JoinPath(game, kScene).c_str(), FALSE) != FALSE;
}

// One update, timed from Yes to the end dialog; a negative time when a step failed.
Run TimeUpdate(const std::string& exe, const std::string& game, const std::string& old_file, uint64_t new_size) {
  Run failed{-1, 0};
  if (!Prepare(game, old_file)) return failed;
  const std::optional<TimedUpdate> timed = TimeUpdateThroughTheMenu(exe, kCaption, kUpdateWaitMs);
  if (!timed) return failed;
  if (FileSizeOf(JoinPath(game, kScene)) != std::optional<uint64_t>(new_size)) {
    fprintf(stderr, "%s left %s at another size\n", exe.c_str(), kScene);
    return failed;
  }
  return Run{timed->seconds, timed->peak_mib};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || (argc - 2) % 5 != 0) {
    fprintf(stderr, "usage: bench_delta_update ROUNDS (LABEL DELTA_EXE WHOLE_EXE OLD_FILE NEW_SIZE)...\n");
    return 2;
  }
  const int rounds = std::max(1, atoi(argv[1]));
  // Without a window manager Wine waits up to 2 s whenever a managed window closes.
  SetRegString(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", "Managed", "N");
  const std::string root = MakeTempFolder("bench_delta_update");
  const std::string game = JoinPath(root, "game");
  const std::string key = std::string("Software\\") + kGlobal + "\\" + kLocal;
  SetRegString(HKEY_LOCAL_MACHINE, key, "IsInst", "1");
  SetRegString(HKEY_LOCAL_MACHINE, key, "InstTo", game);
  int status = 0;
  for (int c = 2; c + 4 < argc && status == 0; c += 5) {
    const std::string label = argv[c];
    const std::string exes[2] = {ToWindowsPath(argv[c + 1]), ToWindowsPath(argv[c + 2])};
    const std::string old_file = ToWindowsPath(argv[c + 3]);
    const uint64_t new_size = strtoull(argv[c + 4], nullptr, 10);
    std::vector<double> seconds[2], peaks[2];
    for (int round = 0; round < rounds && status == 0; ++round) {
      for (int kind = 0; kind < 2; ++kind) {
        const Run run = TimeUpdate(exes[kind], game, old_file, new_size);
        if (run.seconds < 0) {
          fprintf(stderr, "round %d of %s: the update with the file %s failed\n", round + 1, label.c_str(),
                  kind == 0 ? "as a delta" : "whole");
          status = 1;
          break;
        }
        seconds[kind].push_back(run.seconds);
        peaks[kind].push_back(run.peak_mib);
        printf("round %d, %s, file %s: %.2f s, peak private memory %.1f MiB\n", round + 1, label.c_str(),
               kind == 0 ? "as a delta" : "whole", run.seconds, run.peak_mib);
        fflush(stdout);
      }
    }
    if (status == 0) {
      printf("median of %d, %s: as a delta %.2f s (peak %.1f MiB), whole %.2f s (peak %.1f MiB), ratio %.2f "
             "(goal: at most 1)\n",
             rounds, label.c_str(), Median(seconds[0]), Median(peaks[0]), Median(seconds[1]), Median(peaks[1]),
             Median(seconds[0]) / Median(seconds[1]));
    }
  }
  DeleteRegTree(HKEY_LOCAL_MACHINE, std::string("Software\\") + kGlobal);
  HKEY x11 = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, KEY_SET_VALUE, &x11) == ERROR_SUCCESS) {
    RegDeleteValueA(x11, "Managed");  // the test bed's prefix stays as the tests know it
    RegCloseKey(x11);
  }
  RemoveTree(root);
  return status;
}
