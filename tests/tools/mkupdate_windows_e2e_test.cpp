// mkupdate.exe as a Windows maker meets it, under Wine in code page 932: extract keeps the packed
// time stamps, messages arrive in code page 932 on a pipe and as every character on a console (a
// name code page 932 cannot hold named by code point on the pipe), cmd's trailing backslash, a
// folder given as the only argument, Ctrl-C during a pack, the litter Explorer leaves in
// folders, and the changed large file that today's updater gets as a delta.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"

using namespace e2e;

namespace {

constexpr unsigned kToolWaitMs = 60000;
// How long a tool that waits for a key is watched to keep waiting.
constexpr unsigned kKeyWaitMs = 1500;
// 2021-03-04 05:06:07 UTC and a day later, in whole seconds as FILETIMEs.
constexpr uint64_t kFirstTime = 132592515670000000ULL;
constexpr uint64_t kSecondTime = kFirstTime + 864000000000ULL;
constexpr char kSettings[] = "TITLEBAR\tWindows\r\n";

struct ToolRun {
  std::optional<DWORD> status;
  std::string out;  // standard output as the pipe received it (code page 932)
  std::string err;
};

// Runs mkupdate.exe (or `exe`) with `arguments` as a command line, standard output and error
// into files of their own (as a pipe does, no console), standard input empty.
ToolRun RunTool(const std::string& arguments, const std::string& scratch,
                const std::string& exe = ToWindowsPath(ZOLMIR_MKUPDATE_EXE)) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  std::string out_path = JoinPath(scratch, "stdout.txt"), err_path = JoinPath(scratch, "stderr.txt");
  HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  std::string command = "\"" + exe + "\" " + arguments;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info = {};
  ToolRun run;
  BOOL made = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  if (!made) {
    ADD_FAILURE() << "cannot start " << exe << ": error " << GetLastError();
    return run;
  }
  CloseHandle(info.hThread);
  Process process(info.hProcess, info.dwProcessId);
  run.status = WaitForExit(process, Scaled(kToolWaitMs));
  run.out = ReadFileBytes(out_path).value_or("");
  run.err = ReadFileBytes(err_path).value_or("");
  return run;
}

std::wstring Wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], size);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

class WindowsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = folders_.Make("scratch");
    game_ = folders_.Make("ゲーム");
    ASSERT_TRUE(WriteFileBytes(JoinPath(game_, "install.env"), kSettings));
    ASSERT_TRUE(WriteFileBytes(JoinPath(game_, "insttscr.rct"), MenuPicture()));
    ASSERT_TRUE(CreateDirectoryA(JoinPath(game_, "データ").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(JoinPath(game_, "データ\\台本.txt"), "script"));
  }
  ToolRun Pack(const std::string& out, const std::string& extra = "") {
    return RunTool("pack --stub \"" + BareUpdaterPath() + "\" --out \"" + out + "\" " + extra + " \"" + game_ + "\"",
                   scratch_);
  }

  TempFolders folders_;
  std::string scratch_;
  std::string game_;
};

// Every packed time comes back on the extracted files, read through the API.
TEST_F(WindowsTool, ExtractKeepsEveryPackedTime) {
  ASSERT_TRUE(SetFileWriteTime(JoinPath(game_, "install.env"), kFirstTime));
  ASSERT_TRUE(SetFileWriteTime(JoinPath(game_, "insttscr.rct"), kSecondTime));
  ASSERT_TRUE(SetFileWriteTime(JoinPath(game_, "データ\\台本.txt"), kFirstTime + 10000000ULL));
  std::string exe = JoinPath(scratch_, "Times_Update.exe");
  ASSERT_EQ(Pack(exe).status, std::optional<DWORD>(0));
  std::string into = JoinPath(folders_.Make("extracted"), "into");
  ToolRun extracted = RunTool("extract \"" + exe + "\" \"" + into + "\"", scratch_);
  ASSERT_EQ(extracted.status, std::optional<DWORD>(0)) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  for (const char* name : {"install.env", "insttscr.rct", "データ\\台本.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileWriteTime(JoinPath(into, name)), FileWriteTime(JoinPath(game_, name)));
  }
  EXPECT_EQ(FileWriteTime(JoinPath(into, "install.env")), std::optional<uint64_t>(kFirstTime));
}

// What reaches a pipe is code page 932; a character it cannot hold is named by its code point.
TEST_F(WindowsTool, MessagesArriveInCodePage932) {
  // No code page 932 name reaches it: made and removed through its wide name.
  const std::wstring cafe_name = Wide(JoinPath(game_, "caf")).append(L"\u00e9.txt");
  HANDLE cafe = CreateFileW(cafe_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(cafe, INVALID_HANDLE_VALUE);
  CloseHandle(cafe);
  const struct {
    const char* label;
    std::string arguments;
    DWORD status;
    bool on_error;  // else on standard output
    std::string said;
  } cases[] = {
      {"a name code page 932 cannot hold", "check \"" + game_ + "\"", 1, false,
       "caf<U+00E9>.txt: error: the name cannot be written in code page 932"},
      {"a Japanese picture name", "picture \"" + JoinPath(scratch_, "絵.png") + "\" out.rct", 1, true,
       "mkupdate picture: " + JoinPath(scratch_, "絵.png") + ": no such file"},
      {"no such command", "パック", 2, true, "mkupdate: パック: no such command"},
      {"an unexpected argument", "list a.exe 余分", 2, true, "mkupdate list: unexpected argument 余分"},
      {"no such file", "list \"" + JoinPath(scratch_, "無い.exe") + "\"", 1, true,
       "mkupdate: " + JoinPath(scratch_, "無い.exe") + ": no such file"},
      {"a folder in Japanese", "check \"" + JoinPath(scratch_, "無いフォルダ") + "\"", 1, true,
       JoinPath(scratch_, "無いフォルダ") + ": no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ToolRun run = RunTool(c.arguments, scratch_);
    EXPECT_EQ(run.status, std::optional<DWORD>(c.status));
    const std::string& text = c.on_error ? run.err : run.out;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
  EXPECT_TRUE(DeleteFileW(cafe_name.c_str()));
}

// On a console the lines arrive as wide text: every character shows, also one that code page
// 932 has not. The test makes a console of its own, lets the tool write into it and reads the
// screen back.
TEST_F(WindowsTool, MessagesOnAConsoleShowEveryCharacter) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  const std::wstring missing = Wide(JoinPath(scratch_, "無い")) + L"caf\u00e9.exe";
  std::wstring command = L"\"" + Wide(ToWindowsPath(ZOLMIR_MKUPDATE_EXE)) + L"\" list \"" + missing + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  Process tool(info.hProcess, info.dwProcessId);
  EXPECT_EQ(WaitForExit(tool, Scaled(kToolWaitMs)), std::optional<DWORD>(1));
  CONSOLE_SCREEN_BUFFER_INFO buffer;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &buffer));
  std::wstring shown(static_cast<size_t>(buffer.dwSize.X) * (buffer.dwCursorPosition.Y + 1), L' ');
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, &shown[0], static_cast<DWORD>(shown.size()), COORD{0, 0}, &read));
  shown.resize(read);
  CloseHandle(screen);
  FreeConsole();
  EXPECT_NE(shown.find(L"mkupdate: " + missing + L": no such file"), std::wstring::npos);
}

// The test passes over the Ctrl-C that it sends to its own console.
BOOL WINAPI PassOver(DWORD) { return TRUE; }

// Explorer starts the tool on a console of its own: after the pack the window waits for a key.
TEST_F(WindowsTool, DroppedFolderWaitsForAKeyOnAConsoleOfItsOwn) {
  std::string tool = folders_.Make("tool");
  ASSERT_TRUE(CopyFileA(ToWindowsPath(ZOLMIR_MKUPDATE_EXE).c_str(), JoinPath(tool, "mkupdate.exe").c_str(), TRUE));
  ASSERT_TRUE(CopyFileA(BareUpdaterPath().c_str(), JoinPath(tool, "Updata.exe").c_str(), TRUE));
  std::string made = game_ + "_Update.exe";
  folders_.Add(made);
  std::string command = "\"" + JoinPath(tool, "mkupdate.exe") + "\" \"" + game_ + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);
  Process dropped(info.hProcess, info.dwProcessId);
  ASSERT_TRUE(WaitUntil([&] { return FileExists(made); }, "the dropped folder's updater", kToolWaitMs));
  // Still there a while after its work is done: it waits for the maker's key.
  EXPECT_EQ(WaitForSingleObject(dropped.handle(), Scaled(kKeyWaitMs)), static_cast<DWORD>(WAIT_TIMEOUT));
  Kill(dropped);
  ToolRun verify = RunTool("verify \"" + made + "\"", scratch_);
  EXPECT_EQ(verify.status, std::optional<DWORD>(0)) << verify.err;
  DeleteFileA(made.c_str());
}

// Ctrl-C on the console of a pack: the tool removes its temporary before it ends. (Control
// events reach the programs of a console the test made itself, started without handles of
// their own.)
TEST_F(WindowsTool, InterruptedPackLeavesNothing) {
  ASSERT_TRUE(WriteGeneratedFile(JoinPath(game_, "big.dat"), 96u << 20, NoiseContent(7)));
  std::string built = folders_.Make("built");
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  std::string command = "\"" + ToWindowsPath(ZOLMIR_MKUPDATE_EXE) + "\" pack --jobs 1 --stub \"" + BareUpdaterPath() +
                        "\" --out \"" + JoinPath(built, "Big_Update.exe") + "\" \"" + game_ + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  Process pack(info.hProcess, info.dwProcessId);
  ASSERT_TRUE(WaitUntil([&] { return !ListFolder(built).empty(); }, "the pack's temporary", kToolWaitMs));
  ASSERT_TRUE(SetConsoleCtrlHandler(PassOver, TRUE));
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  std::optional<DWORD> status = WaitForExit(pack, Scaled(kToolWaitMs));
  EXPECT_NE(status, std::optional<DWORD>(0));
  EXPECT_EQ(ListFolder(built), std::vector<std::string>{});
  SetConsoleCtrlHandler(PassOver, FALSE);
  FreeConsole();
}

// cmd reads "DIR\" as DIR" followed by the rest of the line: mkupdate takes the folder.
TEST_F(WindowsTool, TrailingBackslashBeforeAQuoteNamesTheFolder) {
  std::string exe = JoinPath(scratch_, "Trap_Update.exe");
  ToolRun run = RunTool("pack --stub \"" + BareUpdaterPath() + "\" \"" + game_ + "\\\" --out \"" + exe + "\"", scratch_);
  EXPECT_EQ(run.status, std::optional<DWORD>(0)) << run.err;
  EXPECT_TRUE(FileExists(exe));
  EXPECT_NE(run.err.find("mkupdate: note: the argument"), std::string::npos) << run.err;
  ToolRun check = RunTool("check \"" + game_ + "\\\"", scratch_);
  EXPECT_EQ(check.status, std::optional<DWORD>(0)) << check.err;
}

// A folder dropped on mkupdate.exe arrives as its only argument: packed beside it as DIR_Update.exe.
TEST_F(WindowsTool, FolderAsTheOnlyArgumentPacksBesideIt) {
  std::string tool = folders_.Make("tool");
  ASSERT_TRUE(CopyFileA(ToWindowsPath(ZOLMIR_MKUPDATE_EXE).c_str(), JoinPath(tool, "mkupdate.exe").c_str(), TRUE));
  ASSERT_TRUE(CopyFileA(BareUpdaterPath().c_str(), JoinPath(tool, "Updata.exe").c_str(), TRUE));
  ToolRun run = RunTool("\"" + game_ + "\"", scratch_, JoinPath(tool, "mkupdate.exe"));
  EXPECT_EQ(run.status, std::optional<DWORD>(0)) << run.err;
  std::string made = game_ + "_Update.exe";
  folders_.Add(made);
  ASSERT_TRUE(FileExists(made)) << run.err;
  EXPECT_NE(run.out.find(made + ": written: 3 files, 1 folder, "), std::string::npos) << run.out;
  ToolRun verify = RunTool("verify \"" + made + "\"", scratch_);
  EXPECT_EQ(verify.status, std::optional<DWORD>(0)) << verify.err;
  // Never over an existing file without asking; here no one can answer.
  ToolRun again = RunTool("\"" + game_ + "\"", scratch_, JoinPath(tool, "mkupdate.exe"));
  EXPECT_EQ(again.status, std::optional<DWORD>(1));
  EXPECT_NE(again.err.find("already there; nothing written"), std::string::npos) << again.err;
  DeleteFileA(made.c_str());
}

// Explorer's Thumbs.db and a hidden, system desktop.ini stay out of the payload, with a note.
TEST_F(WindowsTool, ExplorerLitterStaysOutOfThePayload) {
  ASSERT_TRUE(WriteFileBytes(JoinPath(game_, "Thumbs.db"), "thumbs"));
  std::string ini = JoinPath(game_, "データ\\desktop.ini");
  ASSERT_TRUE(WriteFileBytes(ini, "[.ShellClassInfo]\r\n"));
  ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  std::string exe = JoinPath(scratch_, "Litter_Update.exe");
  ToolRun pack = Pack(exe);
  ASSERT_EQ(pack.status, std::optional<DWORD>(0)) << pack.err;
  EXPECT_NE(pack.err.find("left out of the pack (files Windows or macOS make by themselves): Thumbs.db, "
                          "データ\\desktop.ini"),
            std::string::npos)
      << pack.err;
  ToolRun listed = RunTool("list \"" + exe + "\"", scratch_);
  ASSERT_EQ(listed.status, std::optional<DWORD>(0));
  EXPECT_NE(listed.out.find("データ\\台本.txt"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Thumbs.db"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("desktop.ini"), std::string::npos) << listed.out;
  SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// This Updata.exe applies delta entries: pack --from behind it carries a changed large file as
// a delta from the earlier version, and says nothing about the stub.
TEST_F(WindowsTool, TodaysUpdaterGetsAChangedLargeFileAsADelta) {
  std::string old_game = folders_.Make("old");
  ASSERT_TRUE(CreateDirectoryA(JoinPath(old_game, "データ").c_str(), nullptr));
  std::string large(2u << 20, '\0');
  uint32_t state = 1;
  for (char& c : large) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(WriteFileBytes(JoinPath(old_game, "データ\\scene.arc"), large));
  large.replace(1000000, 5, "patch");
  ASSERT_TRUE(WriteFileBytes(JoinPath(game_, "データ\\scene.arc"), large));
  std::string exe = JoinPath(scratch_, "Delta_Update.exe");
  ToolRun pack = Pack(exe, "--from \"" + old_game + "\"");
  ASSERT_EQ(pack.status, std::optional<DWORD>(0)) << pack.err;
  EXPECT_EQ(pack.err.find("cannot apply delta entries"), std::string::npos) << pack.err;
  ToolRun listed = RunTool("list \"" + exe + "\"", scratch_);
  ASSERT_EQ(listed.status, std::optional<DWORD>(0));
  EXPECT_NE(listed.out.find("データ\\scene.arc"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(delta from"), std::string::npos) << listed.out;
  const std::optional<std::string> packed = ReadFileBytes(exe);
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), ReadFileBytes(BareUpdaterPath()).value_or("").size() + (64u << 10));
}

}  // namespace
