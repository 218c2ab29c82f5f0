// End-to-end scenarios of the copy progress window under Wine: a full extraction of a registered
// game watched from outside (owner, controls, ranges, growing positions, file name, Cancel), and
// a damaged payload whose window closes before the damage notice.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "driver.h"
#include "resource.h"
#include "updater_texts.h"

using namespace e2e;

namespace {

constexpr int kUpdateSlot = IDC_MENU_SLOT1;  // no readme and no DirectX folder: Exit, then Update
constexpr int kFileBar = IDC_COPY_FILE_BAR;
constexpr int kFileName = IDC_COPY_FILE_NAME;
constexpr int kTotalBar = IDC_COPY_TOTAL_BAR;
constexpr int kAnimation = IDC_COPY_ANIMATION;
constexpr uint32_t kUnit = 0x20000;
// A file that compresses to almost nothing but takes seconds to write, so the window can be
// watched. It is made, packed and checked in blocks, never held whole.
constexpr uint64_t kSlowFileSize = 1024u << 20;
// Incompressible bytes that give the overall bar a range of several dozen units.
constexpr size_t kNoiseSize = 12u << 20;
constexpr unsigned kCopyWaitMs = 120000;
// Far beyond the window's paint interval, well within the time the large file takes.
constexpr unsigned kPaintWaitMs = 500;

std::string KeyPath(const std::string& global, const std::string& local) {
  return "Software\\" + global + "\\" + local;
}

std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  NoiseContent(20261211)(0, &bytes[0], size);
  return bytes;
}

std::string Settings(const std::string& title, const std::string& global, const std::string& local) {
  return "TITLEBAR\t" + title + "\r\nREG_GLOBAL\t" + global + "\r\nREG_LOCAL\t" + local + "\r\n";
}

Payload BasePayload(const std::string& settings) {
  return MenuPayload(settings);
}

// Payload size as the updater computes it: length - 4 - the trailer's archive offset.
uint32_t PayloadSize(const std::string& exe) {
  std::optional<uint64_t> size = FileSizeOf(exe);
  std::optional<std::string> trailer = ReadFileTail(exe, 4);
  if (!size || !trailer || trailer->size() < 4) return 0;
  uint32_t offset = 0;
  memcpy(&offset, trailer->data(), 4);
  return static_cast<uint32_t>(*size - 4 - offset);
}

// Pixels of one row through the middle of a control, in the window's client coordinates.
std::vector<uint32_t> MiddleRow(const Picture& client, HWND window, HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  std::vector<uint32_t> row;
  const int y = (rect.top + rect.bottom) / 2;
  if (y < 0 || y >= client.height) return row;
  for (int x = std::max<int>(rect.left, 0); x < std::min<int>(rect.right, client.width); ++x) {
    row.push_back(client.At(x, y));
  }
  return row;
}

// The bar as painted on the screen is filled from the left about as far as its position says:
// the first fifth shows the fill, the last fifth only the colour of the empty end.
bool PaintedAsHalfFilled(const std::vector<uint32_t>& row) {
  if (row.size() < 20) return false;
  const size_t fifth = row.size() / 5;
  const uint32_t empty = row[row.size() - 4];  // inside the border, past any fill
  size_t filled_left = 0, filled_right = 0;
  for (size_t i = 2; i < fifth; ++i) filled_left += row[i] != empty;
  for (size_t i = row.size() - fifth; i < row.size() - 3; ++i) filled_right += row[i] != empty;
  return filled_left >= fifth / 2 && filled_right == 0;
}

class CopyProgress : public ::testing::Test {
 protected:
  void Register(const std::string& global, const std::string& local) {
    global_ = global;
    local_ = local;
    game_ = MakeTempFolder("copy_game");
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(global, local), "IsInst", "1"));
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(global, local), "InstTo", game_));
  }
  void TearDown() override {
    if (process_.valid() && !WaitForExit(process_, 1)) Kill(process_);
    if (!global_.empty()) DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath(global_, local_));
    if (!game_.empty()) RemoveTree(game_);
  }
  // Starts the updater, presses Update and confirms the registered folder; the menu, or null.
  HWND StartUpdate(const std::string& exe, const std::string& title) {
    HWND menu = nullptr;
    ::testing::AssertionResult started =
        StartUpdateThroughTheMenu(exe, title + " アップデータ", game_, &process_, &menu);
    EXPECT_TRUE(started);
    return started ? menu : nullptr;
  }

  std::string global_, local_, game_;
  Process process_;
};

TEST_F(CopyProgress, FollowsTheExtractionToTheEndAndCancelOnlyStopsTheAnimation) {
  const std::string title = "コピー試験";
  Register("ZolmirCopy", "Watch");
  Payload payload = BasePayload(Settings(title, global_, local_));
  payload.AddFile("noise.bin", Noise(kNoiseSize))
      .AddFolder("data\\")
      .AddGeneratedFile("data\\slow.bin", kSlowFileSize, ZeroContent());
  std::string exe = BuildUpdater(payload, "copy_watch");
  ASSERT_FALSE(exe.empty());
  const uint32_t payload_size = PayloadSize(exe);
  const int total_units = std::max<int>(1, payload_size / kUnit);
  // Every byte but the end marker and the two bytes after it is read before the last block.
  const int final_total = static_cast<int>((payload_size - 4) / kUnit);

  HWND menu = StartUpdate(exe, title);
  ASSERT_NE(menu, nullptr);
  HWND window = WaitForWindow(process_.pid(), "#32770", kProgressTitle, Scaled(kCopyWaitMs));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Owner(window), menu);
  for (int id : {kFileBar, kFileName, IDCANCEL, kTotalBar, kAnimation}) {
    EXPECT_TRUE(ControlExists(window, id)) << id;
  }
  // The window starts with the range 0 to 1; the payload's range follows right after it is made.
  EXPECT_TRUE(WaitUntil([&] {
    return ProgressRange(GetDlgItem(window, kTotalBar)) == std::make_pair(0, total_units);
  }, "the overall range from the payload size"));

  const std::string slow_path = game_ + "\\data\\slow.bin";
  int last_total = 0, last_file = 0;
  bool saw_slow_file = false, cancelled = false, grew = true;
  // Whether the file bar was read near the middle of the large file, and then seen painted so;
  // and whether the name's control itself (the stored text this process reads without asking
  // the window) came to hold the large file's name.
  bool checked_paint = false, painted = false, name_handed = false;
  // Positions of the file bar read while the large file was being written.
  std::set<int> slow_positions;
  // The bars are read at every poll until the window closes.
  EXPECT_TRUE(WaitUntil([&] {
    if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    int total = ProgressPos(GetDlgItem(window, kTotalBar));
    std::string name = ControlText(window, kFileName);
    int file = ProgressPos(GetDlgItem(window, kFileBar));
    // A reading taken while the window was being destroyed says nothing.
    if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    if (name == slow_path) {
      // The name is set just before the file bar is reset, so the first reading may still show
      // the previous file's position.
      if (saw_slow_file && file < last_file) grew = false;
      if (saw_slow_file) {
        last_file = file;
        slow_positions.insert(file);
      }
      // The bars take every position at once but are painted at a human rate: within a few
      // paints the screen shows the file about half written.
      const int slow_units = static_cast<int>(kSlowFileSize / kUnit);
      if (saw_slow_file && !checked_paint && file > slow_units * 2 / 5 && file < slow_units * 3 / 5) {
        checked_paint = true;
        painted = WaitUntil([&] {
          return PaintedAsHalfFilled(MiddleRow(CaptureClient(window), window, GetDlgItem(window, kFileBar)));
        }, "the file bar painted about half filled", kPaintWaitMs);
        if (!painted) SaveWindowShot(window, "copy_progress_unpainted");
        name_handed = WaitUntil([&] { return WindowText(GetDlgItem(window, kFileName)) == slow_path; },
                                "the file name handed to its control", kPaintWaitMs);
      }
      if (!saw_slow_file) {
        EXPECT_EQ(ProgressRange(GetDlgItem(window, kFileBar)),
                  std::make_pair(0, static_cast<int>(kSlowFileSize / kUnit)));
        SaveWindowShot(window, "copy_progress");
        // Cancel twice: the window stays and the copy goes on.
        Click(window, IDCANCEL);
        Click(window, IDCANCEL);
        cancelled = true;
      }
      saw_slow_file = true;
    }
    if (total < last_total) grew = false;
    last_total = std::max(last_total, total);
    return false;
  }, "the copy progress window to close", kCopyWaitMs));
  EXPECT_TRUE(saw_slow_file) << "the file name text never showed " << slow_path;
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(grew) << "a position went back";
  EXPECT_EQ(last_total, final_total);
  EXPECT_GT(last_file, 0);
  // The bar follows the file while it is written, not only at its end.
  EXPECT_GE(slow_positions.size(), 3u) << "the file bar did not move during the large file";
  EXPECT_TRUE(checked_paint) << "the file bar was never read near the middle of the large file";
  EXPECT_TRUE(painted) << "the file bar on the screen did not show its position";
  EXPECT_TRUE(name_handed) << "the file name control never held the name of the file being written";

  HWND end = WaitForWindow(process_.pid(), "#32770", kEndTitle, Scaled(kCopyWaitMs));
  ASSERT_NE(end, nullptr);
  Click(end, IDOK);
  EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(0));
  EXPECT_EQ(DigestOfFile(slow_path), DigestOfContent(kSlowFileSize, ZeroContent()))
      << "Cancel must not stop the copy";
  EXPECT_EQ(ReadFileBytes(game_ + "\\noise.bin"), std::optional<std::string>(Noise(kNoiseSize)));
}

TEST_F(CopyProgress, DamagedPayloadClosesTheWindowBeforeTheNotice) {
  const std::string title = "破損試験";
  Register("ZolmirCopy", "Damage");
  std::string good(1 << 20, 'x');
  uLongf stored = compressBound(good.size());
  std::string stream(stored, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&stream[0]), &stored,
                      reinterpret_cast<const Bytef*>(good.data()), good.size(), 6), Z_OK);
  stream.resize(stored);
  stream.back() ^= 0x55;  // wrong Adler-32
  Payload payload = BasePayload(Settings(title, global_, local_));
  payload.AddFile("before.bin", Noise(1 << 20))
      .AddRaw("broken.bin", static_cast<int32_t>(good.size()), static_cast<int32_t>(stream.size()),
              stream);
  std::string exe = BuildUpdater(payload, "copy_damage");
  ASSERT_FALSE(exe.empty());

  ASSERT_NE(StartUpdate(exe, title), nullptr);
  std::optional<Notice> notice =
      WaitForMessageBox(process_.pid(), (title + " アップデータ").c_str(), Scaled(kCopyWaitMs));
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, kDamagedNotice);
  HWND window = FindProcessWindow(process_.pid(), "#32770", kProgressTitle);
  EXPECT_TRUE(window == nullptr || !IsWindowVisible(window)) << "the window outlived the damage";
  notice->Answer(IDOK);
  EXPECT_EQ(WaitForExit(process_), std::optional<DWORD>(0xFFFFFFFFu));
  // All or nothing: the file staged before the damage was taken back with the rest.
  EXPECT_FALSE(FileExists(game_ + "\\before.bin"));
  EXPECT_FALSE(FileExists(game_ + "\\broken.bin")) << "no partial file where none stood";
}

}  // namespace
