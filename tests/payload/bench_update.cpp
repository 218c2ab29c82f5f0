// Benchmark under Wine: the real update (Updata.exe, from Yes in the confirmation to the end
// dialog) against a bare inflate-and-write loop over the same payload, with the same zlib,
// interleaved round by round, in four cases: 200 MB into an empty folder; the same over an
// installed game whose every file has other bytes of the same size (what players do); an
// installed game of 3,000 files of 4-16 KiB in one folder (a voice folder), each with other
// bytes; and 200 MB over a game that already has every file (an update that carries the whole
// game). Prints each round, the medians and their ratios.
// Usage: bench_update [ROUNDS]   (scripts/bench.sh runs it; never a test)
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "payload/archive.h"
#include "payload/archive_bounds.h"
#include "resource.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr char kGlobal[] = "ZolmirBench";
constexpr char kLocal[] = "Update";
constexpr char kTitle[] = "Bench";
constexpr int kDefaultRounds = 5;
constexpr int kSmallFiles = 2000;
constexpr int kFilesPerFolder = 100;
constexpr uint64_t kLargeFileSize = 34u << 20;
constexpr int kLargeFiles = 4;
constexpr unsigned kUpdateWaitMs = 600000;

std::string GameKey() { return std::string("Software\\") + kGlobal + "\\" + kLocal; }

// Small files of 1 to 64 KiB in four kinds: noise, zeros, text and smooth picture rows.
std::string SmallFile(int index) {
  const size_t size = 1024 + (static_cast<size_t>(index) * 2654435761u) % (63 * 1024);
  std::string bytes(size, '\0');
  switch (index % 4) {
    case 0:
      NoiseContent(static_cast<uint64_t>(index))(0, &bytes[0], size);
      break;
    case 1:
      break;
    case 2: {
      static const char kWords[] = "script scene message choice flag jump wait voice bgm ";
      for (size_t i = 0; i < size; ++i) bytes[i] = kWords[(i * 7 + index) % (sizeof kWords - 1)];
      break;
    }
    default:
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / 3 + i % 3 * 85) & 0xFF);
      break;
  }
  return bytes;
}

constexpr int kVoiceFiles = 3000;

// 3,000 voice files of 4-16 KiB in one folder.
Payload VoicePayload() {
  Payload payload = MenuPayload(std::string("TITLEBAR ") + kTitle + "\r\nREG_GLOBAL " + kGlobal +
                                "\r\nREG_LOCAL " + kLocal + "\r\nINSTREADME -\r\n");
  payload.AddFolder("voice\\");
  for (int i = 0; i < kVoiceFiles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "voice\\v%05d.ogg", i);
    const size_t size = 4096 + (static_cast<size_t>(i) * 2654435761u) % (12 * 1024);
    std::string bytes(size, '\0');
    NoiseContent(static_cast<uint64_t>(i) + 7)(0, &bytes[0], size);
    payload.AddFile(name, bytes);
  }
  return payload;
}

Payload BenchPayload() {
  Payload payload = MenuPayload(std::string("TITLEBAR ") + kTitle + "\r\nREG_GLOBAL " + kGlobal +
                                "\r\nREG_LOCAL " + kLocal + "\r\nINSTREADME -\r\n");
  payload.AddFolder("data\\");
  for (int i = 0; i < kSmallFiles; ++i) {
    char folder[32];
    char name[48];
    snprintf(folder, sizeof folder, "data\\d%02d\\", i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) payload.AddFolder(folder);
    snprintf(name, sizeof name, "%sf%04d.dat", folder, i);
    payload.AddFile(name, SmallFile(i));
  }
  for (int i = 0; i < kLargeFiles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "movie%d.bin", i);
    payload.AddGeneratedFile(name, kLargeFileSize, i % 2 ? ZeroContent() : NoiseContent(1000 + i));
  }
  return payload;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

double Now() {
  static LARGE_INTEGER start = [] {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return Seconds(start, t);
}

void FreshFolder(const std::string& folder) {
  RemoveTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
}

double BareLoop(const std::string& exe, const std::string& out);

// Every file below `folder` gets other bytes of the same size: its last byte changes, so that
// telling it from the new file takes reading all of it.
void AlterEveryFile(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AlterEveryFile(path);
      continue;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    if (found.nFileSizeLow > 0) {
      unsigned char byte = 0;
      DWORD done = 0;
      SetFilePointer(file, -1, nullptr, FILE_END);
      ReadFile(file, &byte, 1, &done, nullptr);
      byte ^= 0x5A;
      SetFilePointer(file, -1, nullptr, FILE_END);
      WriteFile(file, &byte, 1, &done, nullptr);
    }
    CloseHandle(file);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// What the folder holds before each round.
enum class Before {
  Empty,
  Altered,  // every file of the payload, each with other bytes of the same size
  Same,     // every file of the payload, as it is
};

// The folder as `before` says (the installed files written by the bare loop).
bool Prepare(const std::string& exe, const std::string& folder, Before before) {
  FreshFolder(folder);
  if (before == Before::Empty) return true;
  if (BareLoop(exe, folder) < 0) return false;
  if (before == Before::Altered) AlterEveryFile(folder);
  return true;
}

// One update of the registered game, timed from Yes to the end dialog; a negative time when a
// step failed. The program's end waits for the staging folder's removal beside the end dialog:
// its time after the dialog is printed, not counted.
double TimeRealUpdate(const std::string& exe, const std::string& game, Before before) {
  if (!Prepare(exe, game, before)) return -1;
  const std::optional<TimedUpdate> timed =
      TimeUpdateThroughTheMenu(exe, std::string(kTitle) + " アップデータ", kUpdateWaitMs);
  if (!timed) return -1;
  printf("  (program ended %.2f s after the end dialog was closed)\n", timed->closing_seconds);
  return timed->seconds;
}

double TimeBareLoop(const std::string& exe, const std::string& out, Before before) {
  if (!Prepare(exe, out, before)) return -1;
  return BareLoop(exe, out);
}

// The same archive, inflated in 128 KiB blocks and written with plain WriteFile: no window,
// no temporaries, no time stamps. A negative time when the archive could not be read.
double BareLoop(const std::string& exe, const std::string& out) {
  const double start = Now();
  FILE* file = fopen(exe.c_str(), "rb");
  ArchiveBounds bounds;
  if (!file || !FindArchiveBoundsInFile(file, &bounds) ||
      SeekFile64(file, static_cast<int64_t>(bounds.start), SEEK_SET) != 0) {
    if (file) fclose(file);
    return -1;
  }
  FileSource stream;
  ArchiveSource source = MakeFileSource(&stream, file, bounds.start, bounds.end);
  std::vector<unsigned char> in(kBlockSize), output(kBlockSize);
  bool ok = true;
  for (;;) {
    EntryHeader header;
    HeaderResult result = ReadEntryHeader(&source, &header);
    if (result == HeaderResult::End) break;
    if (result != HeaderResult::Entry) {
      ok = false;
      break;
    }
    std::string path = out + "\\" + header.name;
    if (header.file_size == kFolderFileSize) {
      CreateDirectoryA(path.c_str(), nullptr);
      continue;
    }
    unsigned char stamp[kTimeStampSize];
    source.read(source.context, stamp, sizeof stamp);
    HANDLE target = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    z_stream z = {};
    inflateInit(&z);
    uint64_t left = static_cast<uint64_t>(header.stored_size);
    int r = Z_OK;
    while (r != Z_STREAM_END && ok) {
      if (z.avail_in == 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        size_t got = want ? source.read(source.context, in.data(), want) : 0;
        if (got == 0) {
          ok = false;
          break;
        }
        left -= got;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
      }
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) ok = false;
      DWORD written = 0;
      DWORD produced = static_cast<DWORD>(output.size() - z.avail_out);
      if (produced) WriteFile(target, output.data(), produced, &written, nullptr);
    }
    inflateEnd(&z);
    CloseHandle(target);
    if (!ok) break;
  }
  fclose(file);
  return ok ? Now() - start : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;
  // Without a window manager Wine waits up to 2 s whenever a managed window closes.
  SetRegString(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", "Managed", "N");

  printf("building the payload (%d small files of 1-64 KiB, %d files of %llu MiB)...\n",
         kSmallFiles, kLargeFiles, static_cast<unsigned long long>(kLargeFileSize >> 20));
  fflush(stdout);
  std::string exe = BuildUpdater(BenchPayload(), "bench_update");
  if (exe.empty()) return 1;
  printf("building the voice payload (%d files of 4-16 KiB in one folder)...\n", kVoiceFiles);
  fflush(stdout);
  std::string voice_exe = BuildUpdater(VoicePayload(), "bench_voice");
  if (voice_exe.empty()) return 1;
  ArchiveBounds bounds{};
  FILE* file = fopen(exe.c_str(), "rb");
  if (file) {
    FindArchiveBoundsInFile(file, &bounds);
    fclose(file);
  }
  const std::string root = MakeTempFolder("bench_update_out");
  const std::string game = JoinPath(root, "game");
  const std::string bare = JoinPath(root, "bare");
  DeleteRegTree(HKEY_LOCAL_MACHINE, std::string("Software\\") + kGlobal);
  SetRegString(HKEY_LOCAL_MACHINE, GameKey(), "IsInst", "1");
  SetRegString(HKEY_LOCAL_MACHINE, GameKey(), "InstTo", game);

  printf("payload: %.1f MiB stored\n", ArchiveSpan(bounds) / 1048576.0);
  struct Scenario {
    const char* label;
    const std::string* exe;
    Before before;
    std::vector<double> real_times, bare_times;
  } scenarios[] = {{"200 MB into an empty folder", &exe, Before::Empty, {}, {}},
                   {"200 MB over an installed game, other bytes of the same size", &exe, Before::Altered, {}, {}},
                   {"3,000 files of 4-16 KiB in one folder over an installed game", &voice_exe, Before::Altered, {},
                    {}},
                   {"200 MB over a game that already has every file", &exe, Before::Same, {}, {}}};
  for (int round = 0; round < rounds; ++round) {
    for (Scenario& scenario : scenarios) {
      double real = TimeRealUpdate(*scenario.exe, game, scenario.before);
      double loop = TimeBareLoop(*scenario.exe, bare, scenario.before);
      if (real < 0 || loop < 0) {
        fprintf(stderr, "round %d %s failed (updater %.3f, bare loop %.3f)\n", round + 1, scenario.label, real, loop);
        return 1;
      }
      scenario.real_times.push_back(real);
      scenario.bare_times.push_back(loop);
      printf("round %d, %s: Updata.exe %.2f s, bare loop %.2f s\n", round + 1, scenario.label, real, loop);
      fflush(stdout);
    }
  }
  for (const Scenario& scenario : scenarios) {
    const double real = Median(scenario.real_times);
    const double loop = Median(scenario.bare_times);
    printf("median of %d, %s: Updata.exe %.2f s, bare inflate-and-write loop %.2f s, ratio %.2f (goal: at most 1.6)\n",
           rounds, scenario.label, real, loop, real / loop);
  }
  DeleteRegTree(HKEY_LOCAL_MACHINE, std::string("Software\\") + kGlobal);
  HKEY x11 = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, KEY_SET_VALUE, &x11) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(x11, "Managed");  // the test bed's prefix stays as the tests know it
    RegCloseKey(x11);
  }
  RemoveTree(root);
  RemoveTree(exe.substr(0, exe.find_last_of('\\')));
  RemoveTree(voice_exe.substr(0, voice_exe.find_last_of('\\')));
  return 0;
}
