// The test bed proved against its own small program: windows, notices, clipboard, registry, files, pixels.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "driver.h"

using namespace e2e;

namespace {

// The tests find the self-test program's button, progress bar and edit box in its main window by
// these control IDs.
constexpr int kButtonId = 1001;
constexpr int kProgressId = 1002;
constexpr int kEditId = 1003;
// The notice test deletes this HKEY_CURRENT_USER key before starting the program and again at the
// end, so a value left from an earlier run cannot satisfy its reads.
constexpr char kKey[] = "Software\\ZolmirBedSelftest";

// The program's path is taken from the BED_SELFTEST_APP macro.
std::string App() { return BED_SELFTEST_APP; }

// One row of the exit-code table: the row's name, the command line given to the program, and the
// code WaitForExit must report.
struct ExitCase {
  const char* name;
  const char* arguments;
  DWORD expected;
};
// Test lists and failure messages name the row.
void PrintTo(const ExitCase& row, std::ostream* out) { *out << row.name; }

// Parameterised over ExitCase rows; the fixture keeps no state of its own.
class BedExitCode : public ::testing::TestWithParam<ExitCase> {};

// Exit codes arrive whole, the fatal -1 included.
TEST_P(BedExitCode, IsPassedThrough) {
  Process app = StartProgram(App(), GetParam().arguments);
  ASSERT_TRUE(app.valid());
  // An empty optional means no exit code was obtained; the assertion stops the test before the
  // value is dereferenced.
  std::optional<DWORD> code = WaitForExit(app);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, GetParam().expected);
}

// The lambda names each generated test after its row, for example
// Codes/BedExitCode.IsPassedThrough/MinusOne, instead of a numeric index.
INSTANTIATE_TEST_SUITE_P(Codes, BedExitCode,
                         ::testing::Values(ExitCase{"Zero", "exit 0", 0},
                                           ExitCase{"Seven", "exit 7", 7},
                                           ExitCase{"MinusOne", "exit -1", kExitFailure}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Bed, WindowControlsProgressAndPixels) {
  Process app = StartProgram(App(), "");
  // The window is matched by process id, class and title; the other tests pass nullptr for the
  // class or for the title.
  HWND window = WaitForWindow(app.pid(), "BedSelftest", "試験窓");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(WindowText(window), "\x8E\x8E\x8C\xB1\x91\x8B");  // 試験窓 in cp932
  EXPECT_EQ(ControlText(window, kButtonId), "押す");
  EXPECT_TRUE(ControlExists(window, kProgressId));
  EXPECT_FALSE(ControlExists(window, 4242));
  EXPECT_TRUE(IsControlVisible(window, kButtonId));
  // Left, top and width are pinned, but the height is not checked.
  RECT button = ControlRect(window, kButtonId);
  EXPECT_EQ(button.left, 80);
  EXPECT_EQ(button.top, 10);
  EXPECT_EQ(button.right - button.left, 100);
  EXPECT_EQ(ProgressPos(GetDlgItem(window, kProgressId)), 42);
  EXPECT_EQ(ProgressRange(GetDlgItem(window, kProgressId)), std::make_pair(0, 104));

  // Writing multibyte text into the edit box and reading it back checks that the text survives the
  // round trip unchanged.
  ASSERT_TRUE(SetControlText(window, kEditId, "入力した文字"));
  EXPECT_EQ(ControlText(window, kEditId), "入力した文字");

  // The window is brought to the front before capturing, and the first capture is polled with
  // WaitUntil because the square may not be painted yet; the string names what was waited for.
  SetForegroundWindow(window);
  ASSERT_TRUE(WaitUntil([&] { return CaptureClient(window).At(10, 10) == 0x336699u; },
                        "the painted square"));
  Picture shot = CaptureClient(window);
  // (63, 63) must still lie inside the square and (70, 100) outside it, which bounds the painted
  // area between the two points.
  EXPECT_EQ(shot.At(63, 63), 0x336699u);
  EXPECT_NE(shot.At(70, 100), 0x336699u);
  // Both saves are only required to return a non-empty result.
  EXPECT_FALSE(SaveWindowShot(window, "bed_selftest_window").empty());
  EXPECT_FALSE(SaveScreenshot("bed_selftest_screen").empty());

  // After the close box, the window must disappear and the program must exit with code 0.
  CloseWithBox(window);
  EXPECT_TRUE(WaitForWindowGone(window));
  EXPECT_EQ(WaitForExit(app), std::optional<DWORD>(0));
}

TEST(Bed, NoticeClipboardRegistryAndFiles) {
  // Both setup steps are asserted, so the later reads see only what this run wrote.
  ASSERT_TRUE(DeleteRegTree(HKEY_CURRENT_USER, kKey));
  ASSERT_TRUE(ClearClipboard());
  std::string folder = MakeTempFolder("run");
  // The folder passed here is the one checked below for written.txt.
  Process app = StartProgram(App(), "", folder);
  HWND window = WaitForWindow(app.pid(), nullptr, "試験窓");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(SetControlText(window, kEditId, "ソ表"));  // trail bytes 0x5C
  // The button makes the program show the notice, and every check up to the answer runs while the
  // notice is still open.
  Click(window, kButtonId);

  std::optional<Notice> notice = WaitForMessageBox(app.pid(), "");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, "日本語の本文です\n二行目");
  // The buttons are compared as IDs in order: Cancel first, then Retry.
  EXPECT_EQ(notice->buttons, (std::vector<int>{IDCANCEL, IDRETRY}));
  EXPECT_EQ(Owner(notice->window), window);

  // The clipboard text is expected with \r\n line ends, while the notice text above uses \n.
  EXPECT_EQ(ReadClipboardText(), std::optional<std::string>("クリップボードの文字\r\n二行目"));
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, kKey, "Text"), std::optional<std::string>("ソ表"));
  EXPECT_EQ(ReadRegDword(HKEY_CURRENT_USER, kKey, "Number"), std::optional<DWORD>(1234));
  EXPECT_EQ(ReadRegType(HKEY_CURRENT_USER, kKey, "Number"), std::optional<DWORD>(REG_DWORD));
  EXPECT_EQ(ReadFileBytes(JoinPath(folder, "written.txt")), std::optional<std::string>("ソ表"));
  // written.txt must be the only entry, so the program writes nothing else into the folder.
  EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"written.txt"});

  // Answering Retry lets the program finish, and exit code 3 is expected.
  ASSERT_TRUE(notice->Answer(IDRETRY));
  EXPECT_EQ(WaitForExit(app), std::optional<DWORD>(3));
  EXPECT_TRUE(DeleteRegTree(HKEY_CURRENT_USER, kKey));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, kKey));
}

// A program that ignores the close box makes the wait fail, naming what it waited for and the
// program's windows, instead of hanging the run.
TEST(Bed, BoundedWaitsFailWithTheWindowList) {
  Process app = StartProgram(App(), "hang");
  HWND window = WaitForWindow(app.pid(), "BedSelftest", nullptr);
  ASSERT_NE(window, nullptr);
  CloseWithBox(window);
  // EXPECT_NONFATAL_FAILURE passes only if the call records a non-fatal failure whose message
  // contains the given text. Here that text is the program's window, named by class and title. The
  // short timeouts of 300 and 200 keep the expected failures quick.
  EXPECT_NONFATAL_FAILURE(WaitForExit(app, 300), "class \"BedSelftest\" title \"試験窓\"");
  EXPECT_NONFATAL_FAILURE(WaitForMessageBox(app.pid(), "", 200), "a message box captioned");
  // Kill is needed because the program never exits on its own.
  Kill(app);
  EXPECT_FALSE(app.Running());
}

TEST(Bed, RegistryViewsAreApart) {
  const std::string key = "Software\\ZolmirBedView";
  // Both views are cleared first, and the value is then written only through RegView::k64.
  ASSERT_TRUE(DeleteRegTree(HKEY_LOCAL_MACHINE, key, RegView::k32));
  ASSERT_TRUE(DeleteRegTree(HKEY_LOCAL_MACHINE, key, RegView::k64));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, key, "InstTo", "C:\\64", RegView::k64));
  // A read without a view must not find the value written through the 64-bit view.
  EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, key, "InstTo").has_value());
  EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, key, "InstTo", RegView::k64),
            std::optional<std::string>("C:\\64"));
  EXPECT_TRUE(DeleteRegTree(HKEY_LOCAL_MACHINE, key, RegView::k64));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key, RegView::k64));
}

TEST(Bed, FilesAndTimes) {
  std::string folder = MakeTempFolder("files");
  std::string file = JoinPath(folder, "表.txt");
  // The embedded zero byte checks that writing and reading use the string's full length of 3
  // rather than stopping at the first zero.
  ASSERT_TRUE(WriteFileBytes(file, std::string("a\0b", 3)));
  EXPECT_EQ(ReadFileBytes(file), std::optional<std::string>(std::string("a\0b", 3)));
  ASSERT_TRUE(SetFileWriteTime(file, kDefaultFileTime));
  EXPECT_EQ(FileWriteTime(file), std::optional<uint64_t>(kDefaultFileTime));
  ASSERT_TRUE(CreateDirectoryA(JoinPath(folder, "sub").c_str(), nullptr));
  // A folder is listed with a trailing backslash, which tells it apart from a file.
  EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"sub\\", "表.txt"}));
  EXPECT_TRUE(DirExists(JoinPath(folder, "sub")));
  // FileExists answers false for a folder.
  EXPECT_FALSE(FileExists(JoinPath(folder, "sub")));
  EXPECT_TRUE(RemoveTree(folder));
  EXPECT_FALSE(DirExists(folder));
}

}  // namespace
