// End-to-end driver: payload building, process and window control, clipboard, registry, files.
#include "driver.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "payload/archive_writer.h"
#include "resource.h"
#include "updater_texts.h"

#ifndef ZOLMIR_UPDATA_EXE
// With no path from the build, BareUpdaterPath yields an empty string, and BuildUpdater then adds
// a test failure instead of building anything.
#define ZOLMIR_UPDATA_EXE ""
#endif
#ifndef ZOLMIR_TEST_IMAGES
// With no image folder, TestImage reads "/" followed by the file name, and FixtureBytes adds a
// test failure when that cannot be read.
#define ZOLMIR_TEST_IMAGES ""
#endif

namespace e2e {
namespace {

// A cross-process message that gets no answer in this time counts as unanswered.
constexpr UINT kSendTimeoutMs = 2000;
// Generated contents are made, written and hashed in blocks of this size.
constexpr size_t kContentBlock = 1 << 20;
// Exit code given to a program the driver kills.
constexpr UINT kKilledExitCode = 0xDEAD;
// The message box text static and the button ids a message box can hold.
constexpr int kNoticeTextId = 0xFFFF;
// IsNoticeWindow rejects a dialog with any Button child whose id is missing from this list, and
// ReadNotice probes each of these ids in turn.
constexpr int kNoticeButtonIds[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO,
                                    IDCLOSE, IDHELP, IDTRYAGAIN, IDCONTINUE};

std::string FromEnvironment(const char* name) {
  char buffer[1024];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  // A value needing 1024 bytes or more comes back empty, just like an unset one, because
  // GetEnvironmentVariableA then returns the size it needs instead of the text.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

// A Unix path from the build (/work/...) as Wine's Z: drive sees it; Windows paths unchanged.
std::string StripBackslash(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// Creates each missing ancestor first by recursing on the part before the last backslash. The cut
// > 2 test stops at a drive prefix: for C:\a the cut is at 2, so it does not recurse to create the
// drive.
bool MakeFolders(const std::string& path) {
  if (path.empty() || DirExists(path)) return true;
  size_t cut = path.find_last_of('\\');
  if (cut != std::string::npos && cut > 2) MakeFolders(path.substr(0, cut));
  // The parents' results are ignored; success is judged only by whether this folder was created or
  // already exists, so a folder made meanwhile by someone else still counts.
  return CreateDirectoryA(path.c_str(), nullptr) || DirExists(path);
}

// SMTO_ABORTIFHUNG returns at once for a hung target, and the timeout caps every other wait, so a
// stuck program under test cannot stall the driver. A failed send leaves result at 0, which is why
// callers check answered rather than the value.
LRESULT SendBounded(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool* answered) {
  DWORD_PTR result = 0;
  LRESULT ok = SendMessageTimeoutA(window, message, wparam, lparam,
                                   SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs, &result);
  if (answered) *answered = ok != 0;
  return static_cast<LRESULT>(result);
}

// Passed through the LPARAM of EnumWindows so that CollectVisible can filter by process and append
// to the caller's vector.
struct FindContext {
  DWORD pid;
  std::vector<HWND>* out;
};

// Always returns TRUE, so the enumeration visits every top-level window and the result follows
// EnumWindows order.
BOOL CALLBACK CollectVisible(HWND window, LPARAM param) {
  FindContext* context = reinterpret_cast<FindContext*>(param);
  DWORD owner_pid = 0;
  GetWindowThreadProcessId(window, &owner_pid);
  if (owner_pid == context->pid && IsWindowVisible(window)) context->out->push_back(window);
  return TRUE;
}

// EnumChildWindows also visits grandchildren, so the parent check keeps only the dialog's direct
// controls.
BOOL CALLBACK CollectChildIds(HWND child, LPARAM param) {
  std::pair<HWND, std::vector<int>*>* context =
      reinterpret_cast<std::pair<HWND, std::vector<int>*>*>(param);
  if (GetParent(child) == context->first) context->second->push_back(GetDlgCtrlID(child));
  return TRUE;
}

// The pid whose windows a failed wait lists; set by the waits that know it.
DWORD g_reported_pid = 0;

// Recognises a message box by its shape: dialog class #32770, a control with kNoticeTextId, no
// Edit child, and every Button child's id among kNoticeButtonIds. A custom dialog with its own
// buttons or an input box is therefore not taken for a notice.
bool IsNoticeWindow(HWND window) {
  if (ClassName(window) != "#32770") return false;
  if (!GetDlgItem(window, kNoticeTextId)) return false;
  for (int id : ControlIds(window)) {
    if (id == kNoticeTextId) continue;
    HWND child = GetDlgItem(window, id);
    if (ClassName(child) == "Button" &&
        std::find(std::begin(kNoticeButtonIds), std::end(kNoticeButtonIds), id) ==
            std::end(kNoticeButtonIds))
      return false;
    if (ClassName(child) == "Edit") return false;
  }
  return true;
}

// Buttons are found by probing each known id rather than by enumerating children, then sorted by
// id, so a Yes/No box always lists IDYES before IDNO, whatever the table order.
Notice ReadNotice(HWND window) {
  Notice notice;
  notice.window = window;
  notice.caption = WindowText(window);
  notice.text = ControlText(window, kNoticeTextId);
  for (int id : kNoticeButtonIds) {
    HWND button = GetDlgItem(window, id);
    if (button && ClassName(button) == "Button") notice.buttons.push_back(id);
  }
  std::sort(notice.buttons.begin(), notice.buttons.end());
  return notice;
}

// Builds Suite.Name and replaces characters that Windows file names cannot hold, so
// Rows/Descriptor.Limits/work_folder becomes Rows_Descriptor.Limits_work_folder and can name a
// folder. Outside a running test the result is no-test.
std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "no-test";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') c = '_';
  return name;
}

// Copies a screen rectangle into a 32-bit DIB and returns its pixels; a non-positive size, a
// failed DIB or a failed copy all give an empty Picture.
Picture CaptureScreenRect(int left, int top, int width, int height) {
  Picture picture;
  if (width <= 0 || height <= 0) return picture;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so pixels[y * width + x] is the point (x, y) counted
  // from the top-left of the rectangle.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(memory, dib);
    if (BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY)) {
      // GdiFlush makes sure the BitBlt has finished writing into bits before they are read.
      GdiFlush();
      picture.width = width;
      picture.height = height;
      const uint32_t* source = static_cast<const uint32_t*>(bits);
      picture.pixels.assign(source, source + static_cast<size_t>(width) * height);
      // The top byte of a 32-bit BI_RGB pixel is unused, so it is cleared to make captures
      // comparable whatever it held; 0xFF102030 becomes 0x00102030.
      for (uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
    }
    // The old bitmap goes back into the memory DC before the DIB is deleted, so the DIB is no
    // longer selected when DeleteObject runs.
    SelectObject(memory, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

// Every registry helper passes an explicit view, so the key reached does not depend on whether the
// test binary itself is 32-bit or 64-bit.
REGSAM ViewFlag(RegView view) { return view == RegView::k64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// Deletes subkeys depth-first before the key itself, because RegDeleteKeyExA cannot remove a key
// that still has subkeys. A key that is already absent counts as deleted.
bool DeleteKeyRecursive(HKEY root, const std::string& key, REGSAM view) {
  HKEY handle;
  LONG r = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | KEY_WRITE | view, &handle);
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  // Child names are all collected, and the handle closed, before any recursion, so deleting
  // children cannot shift the indexes the enumeration is still walking.
  std::vector<std::string> children;
  char name[512];
  for (DWORD i = 0;; ++i) {
    // size is reset on each pass because RegEnumKeyExA overwrites it with the length of the name
    // just read.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    children.push_back(std::string(name, size));
  }
  RegCloseKey(handle);
  // The children's results are ignored; a child that survives makes the final RegDeleteKeyExA
  // fail, and that failure is what gets returned.
  for (const std::string& child : children) DeleteKeyRecursive(root, key + "\\" + child, view);
  r = RegDeleteKeyExA(root, key.c_str(), view, 0);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

// The writer compresses from a stream, so generated contents pass through a file of their own
// beside the updater, removed again once packed.
int AddGeneratedEntry(ArchiveWriter* writer, const PayloadEntry& entry, const std::string& spill) {
  // The message goes into writer->error because BuildExecutable prints that field when any entry
  // fails; any nonzero return counts as failure there.
  if (!WriteGeneratedFile(spill, entry.generated_size, entry.generator)) {
    std::snprintf(writer->error, sizeof writer->error, "cannot write %s", spill.c_str());
    return -1;
  }
  FILE* in = std::fopen(spill.c_str(), "rb");
  int r = -1;
  if (in) {
    r = AddFileEntryFromStream(writer, entry.name.c_str(), in, entry.generated_size,
                               entry.filetime);
    std::fclose(in);
  }
  // The spill file is removed whether or not packing succeeded; r still carries the packing
  // result.
  DeleteFileA(spill.c_str());
  return r;
}

}  // namespace

// Only paths that start with / are rewritten, so /work/a/b becomes Z:\work\a\b, while an empty
// path or C:\x comes back unchanged.
std::string ToWindowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Multiplies a wait by ZOLMIR_TIMEOUT_SCALE, clamped to 1..100 and read again on each call. An
// unset or non-numeric value gives atoi 0 and so a scale of 1, leaving 2000 ms as 2000. A scale of
// 3 makes it 6000.
unsigned Scaled(unsigned ms) {
  int scale = std::atoi(FromEnvironment("ZOLMIR_TIMEOUT_SCALE").c_str());
  if (scale < 1) scale = 1;
  if (scale > 100) scale = 100;
  return ms * static_cast<unsigned>(scale);
}

namespace detail {
// Lists the visible windows of the pid last stored in g_reported_pid by a start or a wait, so a
// timeout shows what was on screen. With no pid recorded, the list reads (none).
void ReportTimeout(const char* what, unsigned timeout_ms) {
  std::string windows = g_reported_pid ? DescribeWindows(g_reported_pid) : std::string();
  ADD_FAILURE() << "timed out after " << timeout_ms << " ms waiting for " << what
                << "\nvisible windows of process " << g_reported_pid << ":\n"
                << (windows.empty() ? std::string("  (none)\n") : windows);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Payloads and updaters

Payload& Payload::AddFile(const std::string& name, const std::string& bytes, uint64_t filetime) {
  // Entries keep the order in which they are added, and BuildExecutable writes them in that order.
  entries.push_back({PayloadEntry::kFile, name, bytes, filetime, 0, 0, 0, nullptr});
  return *this;
}

Payload& Payload::AddGeneratedFile(const std::string& name, uint64_t size,
                                   ContentGenerator generator, uint64_t filetime) {
  entries.push_back(
      {PayloadEntry::kGenerated, name, std::string(), filetime, 0, 0, size, std::move(generator)});
  return *this;
}

Payload& Payload::AddFolder(const std::string& name) {
  // A folder entry carries -1 in the file_size position and no bytes; BuildExecutable passes only
  // its name to AddFolderEntry.
  entries.push_back({PayloadEntry::kFolder, name, std::string(), 0, -1, 0, 0, nullptr});
  return *this;
}

Payload& Payload::AddRaw(const std::string& name, int32_t file_size, int32_t stored_size,
                         const std::string& bytes, uint64_t filetime) {
  // The caller's file_size and stored_size go to AddRawEntry unchanged, alongside bytes, so the
  // sizes written need not agree with bytes.size().
  entries.push_back(
      {PayloadEntry::kRaw, name, bytes, filetime, file_size, stored_size, 0, nullptr});
  return *this;
}

Payload& Payload::TruncateBeforeEndMarker() {
  // Only sets a flag; BuildExecutable then ends the archive with WriteTrailerOnly instead of
  // FinishArchive.
  truncated = true;
  return *this;
}

// Empty when the build gave no path, because ToWindowsPath returns an empty string unchanged.
std::string BareUpdaterPath() { return ToWindowsPath(ZOLMIR_UPDATA_EXE); }

Payload MenuPayload(const std::string& settings, const std::string& picture) {
  Payload payload;
  // The settings go in as install.env and the picture as insttscr.rct, in that order.
  payload.AddFile("install.env", settings).AddFile("insttscr.rct", picture);
  return payload;
}

Payload MenuPayload(const std::string& settings) { return MenuPayload(settings, MenuPicture()); }

std::string TestImage(const std::string& file_name) {
  return FixtureBytes(std::string(ZOLMIR_TEST_IMAGES) + "/" + file_name);
}

std::string MenuPicture() { return TestImage("menu_ts01.rct"); }

std::string TinyPicture() {
  // Built in memory from a fixed 8-byte header and a fixed 15-byte table, 23 bytes in all, with no
  // file read, unlike MenuPicture.
  std::string bytes("\x98\x5A\x92\x9A" "TC00", 8);
  const unsigned char numbers[] = {1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0x20, 0x40, 0x60};
  bytes.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  return bytes;
}

std::string BuildUpdater(const Payload& payload, const std::string& name) {
  std::string bare = BareUpdaterPath();
  // An empty result means no executable was built, so callers must check it before starting
  // anything.
  if (bare.empty()) {
    ADD_FAILURE() << "this test was built without the updater's path";
    return std::string();
  }
  return BuildExecutable(bare, payload, name);
}

std::string BuildExecutable(const std::string& bare_exe, const Payload& payload,
                            const std::string& name, const std::string& exe_name) {
  // MakeTempFolder clears a folder with the same name first, so a second build under the same name
  // in one test replaces the earlier executable.
  std::string folder = MakeTempFolder(name);
  std::string exe = JoinPath(folder, exe_name);
  std::optional<std::string> image = ReadFileBytes(ToWindowsPath(bare_exe));
  if (!image) {
    ADD_FAILURE() << "cannot read the bare executable " << bare_exe;
    return std::string();
  }
  FILE* out = std::fopen(exe.c_str(), "wb");
  if (!out) {
    ADD_FAILURE() << "cannot create " << exe;
    return std::string();
  }
  // The bare executable is copied unchanged and the archive is appended after it in the same file.
  // ok gates every later step: once a write fails, no archive is begun and the loop stops, but the
  // file is still closed.
  bool ok = std::fwrite(image->data(), 1, image->size(), out) == image->size();
  ArchiveWriter writer = {};
  if (ok && BeginArchive(&writer, out, payload.level) != 0) ok = false;
  for (const PayloadEntry& entry : payload.entries) {
    if (!ok) break;
    int r = 0;
    switch (entry.kind) {
      case PayloadEntry::kFile:
        r = AddFileEntry(&writer, entry.name.c_str(), entry.bytes.data(), entry.bytes.size(),
                         entry.filetime);
        break;
      case PayloadEntry::kFolder:
        r = AddFolderEntry(&writer, entry.name.c_str());
        break;
      case PayloadEntry::kRaw:
        r = AddRawEntry(&writer, entry.name.c_str(), entry.file_size, entry.stored_size,
                        entry.filetime, entry.bytes.data(), entry.bytes.size());
        break;
      case PayloadEntry::kGenerated:
        // The spill file sits beside the output as <exe>.src, so it stays inside the test's own
        // folder.
        r = AddGeneratedEntry(&writer, entry, exe + ".src");
        break;
    }
    ok = r == 0;
  }
  if (ok) ok = (payload.truncated ? WriteTrailerOnly(&writer) : FinishArchive(&writer)) == 0;
  // A failed fclose also counts, since buffered bytes may only reach the file at that point.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    // writer.error holds whatever text the failing step left; it stays empty, as zero-initialised,
    // when copying the bare image failed.
    ADD_FAILURE() << "cannot write the payload into " << exe << ": " << writer.error;
    return std::string();
  }
  return exe;
}

// ---------------------------------------------------------------------------------------------
// Processes

Process::Process(Process&& other) noexcept : handle_(other.handle_), pid_(other.pid_) {
  // The source is left with no handle, so its destructor does nothing and the process is ended and
  // closed exactly once.
  other.handle_ = nullptr;
  other.pid_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Any process held here is killed and its handle closed through the destructor before the
    // other's is taken over. The self-move check keeps it from killing the very process it would
    // then keep.
    this->~Process();
    handle_ = other.handle_;
    pid_ = other.pid_;
    other.handle_ = nullptr;
    other.pid_ = 0;
  }
  return *this;
}

Process::~Process() {
  if (!handle_) return;
  // A still-running program is terminated with kKilledExitCode and waited for up to the scaled
  // kWaitMs, so a test that returns early does not leave it running into the next test.
  if (Running()) {
    TerminateProcess(handle_, kKilledExitCode);
    WaitForSingleObject(handle_, Scaled(kWaitMs));
  }
  CloseHandle(handle_);
  handle_ = nullptr;
}

bool Process::Running() const {
  // A zero-timeout wait only polls: WAIT_TIMEOUT means the handle is not yet signalled, so the
  // process is still running. A null handle counts as not running.
  return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

Process StartUpdater(const std::string& exe, const std::string& working_dir) {
  return StartProgram(exe, std::string(), working_dir);
}

Process StartProgram(const std::string& exe, const std::string& arguments,
                     const std::string& working_dir) {
  std::string path = ToWindowsPath(exe);
  // Without working_dir the program starts in its own folder, so Z:\w\a.exe runs in Z:\w. The path
  // is converted first so that a Unix-style input also has backslashes to search.
  std::string folder = working_dir.empty() ? path.substr(0, path.find_last_of('\\'))
                                           : ToWindowsPath(working_dir);
  // The path is quoted so that spaces in it do not split the program name from the arguments.
  std::string command = "\"" + path + "\"";
  if (!arguments.empty()) command += " " + arguments;
  // CreateProcessA takes a non-const command line, so it gets a writable, NUL-terminated copy.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &info)) {
    ADD_FAILURE() << "cannot start " << path << " in " << folder << ": error "
                  << GetLastError();
    return Process();
  }
  // Only the process handle is kept in the returned Process; the thread handle is closed at once.
  CloseHandle(info.hThread);
  // Later timeout reports list this program's windows until another wait records a different pid.
  g_reported_pid = info.dwProcessId;
  // Let the program reach its message loop before the test looks for windows.
  WaitForInputIdle(info.hProcess, Scaled(kWaitMs));
  return Process(info.hProcess, info.dwProcessId);
}

std::optional<DWORD> WaitForExit(Process& process, unsigned timeout_ms) {
  // Returns nullopt when the program was never started, when the scaled wait runs out (after a
  // failure listing its windows), or when the code cannot be read. A program the driver killed
  // shows kKilledExitCode.
  if (!process.valid()) {
    ADD_FAILURE() << "waiting for a program that was never started";
    return std::nullopt;
  }
  g_reported_pid = process.pid();
  if (WaitForSingleObject(process.handle(), Scaled(timeout_ms)) != WAIT_OBJECT_0) {
    detail::ReportTimeout("the program to end", Scaled(timeout_ms));
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.handle(), &code)) return std::nullopt;
  return code;
}

void Kill(Process& process) {
  // Unlike the destructor, this kills without checking Running and keeps the handle open, so
  // WaitForExit can still read kKilledExitCode afterwards.
  if (!process.valid()) return;
  TerminateProcess(process.handle(), kKilledExitCode);
  WaitForSingleObject(process.handle(), Scaled(kWaitMs));
}

std::set<DWORD> ProcessesNamed(const std::string& exe_name) {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot list the running processes";
    return ids;
  }
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // The snapshot holds bare file names compared without regard to case, so a.exe matches A.EXE,
    // but an argument that includes a folder never matches.
    if (lstrcmpiA(entry.szExeFile, exe_name.c_str()) == 0) ids.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Windows and controls

std::vector<HWND> VisibleWindows(DWORD pid) {
  // Only visible top-level windows owned by pid, in EnumWindows order.
  std::vector<HWND> windows;
  FindContext context = {pid, &windows};
  EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&context));
  return windows;
}

namespace {
struct ClassContext {
  // A class name selects windows of that class whether visible or not; null selects visible
  // windows of every class, in every process.
  const char* class_name;  // null: visible windows of any class
  std::set<HWND>* out;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
  ClassContext* context = reinterpret_cast<ClassContext*>(param);
  bool wanted = context->class_name ? ClassName(window) == context->class_name
                                    : IsWindowVisible(window) != FALSE;
  if (wanted) context->out->insert(window);
  return TRUE;
}
}  // namespace

std::set<HWND> AllVisibleWindows() {
  // A set taken before an action can serve as NewWindowTitled's before.
  std::set<HWND> windows;
  ClassContext context = {nullptr, &windows};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&context));
  return windows;
}

std::set<HWND> AllWindowsOfClass(const char* class_name) {
  // Hidden windows are included, since the class filter does not test visibility.
  std::set<HWND> windows;
  ClassContext context = {class_name, &windows};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&context));
  return windows;
}

HWND NewWindowTitled(const std::set<HWND>& before, const std::string& part) {
  // Returns the first window, in handle order as the set keeps it, that was absent from before and
  // whose title contains part; nullptr if there is none.
  for (HWND window : AllVisibleWindows()) {
    if (!before.count(window) && WindowText(window).find(part) != std::string::npos) return window;
  }
  return nullptr;
}

std::string DescribeWindows(DWORD pid) {
  // Writes one indented line per visible window with handle, class and title, and adds the text
  // for windows IsNoticeWindow accepts. It is empty when the process has no visible window.
  std::string out;
  for (HWND window : VisibleWindows(pid)) {
    char line[128];
    std::snprintf(line, sizeof line, "  %p class \"", static_cast<void*>(window));
    out += line + ClassName(window) + "\" title \"" + WindowText(window) + "\"";
    if (IsNoticeWindow(window)) out += " text \"" + ControlText(window, kNoticeTextId) + "\"";
    out += "\n";
  }
  return out;
}

HWND FindProcessWindow(DWORD pid, const char* class_name, const char* title) {
  for (HWND window : VisibleWindows(pid)) {
    // A null class or title matches anything; otherwise the match is exact, including case.
    if (class_name && ClassName(window) != class_name) continue;
    if (title && WindowText(window) != title) continue;
    return window;
  }
  return nullptr;
}

HWND WaitForWindow(DWORD pid, const char* class_name, const char* title, unsigned timeout_ms) {
  g_reported_pid = pid;
  HWND found = nullptr;
  std::string what = std::string("a window of class \"") + (class_name ? class_name : "*") +
                     "\" titled \"" + (title ? title : "*") + "\"";
  // The predicate stores each attempt in found, so a hit is returned directly and a final miss
  // leaves it null.
  WaitUntil([&] { return (found = FindProcessWindow(pid, class_name, title)) != nullptr; },
            what.c_str(), timeout_ms);
  return found;
}

bool WaitForWindowGone(HWND window, unsigned timeout_ms) {
  DWORD pid = 0;
  // The title is read before waiting because a destroyed window no longer has one. A hidden window
  // counts as gone just as a destroyed one does.
  GetWindowThreadProcessId(window, &pid);
  // pid stays 0 for a window that no longer exists, and then the previously reported pid is kept.
  if (pid) g_reported_pid = pid;
  std::string what = "window \"" + WindowText(window) + "\" to go away";
  return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, what.c_str(),
                   timeout_ms);
}

std::string WindowText(HWND window) {
  // For another process's window this reads the stored title and never blocks.
  char buffer[4096];
  int n = GetWindowTextA(window, buffer, sizeof buffer);
  // A failed read returns 0, which gives an empty string; the guard also keeps a negative count
  // away from the constructor.
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ClassName(HWND window) {
  char buffer[256];
  int n = GetClassNameA(window, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

HWND Owner(HWND window) { return GetWindow(window, GW_OWNER); }

std::string ControlText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return std::string();
  // Asked of the control itself, so an edit box gives what it holds now, not its first title.
  char buffer[4096];
  bool answered = false;
  LRESULT n = SendBounded(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                          &answered);
  // When the control does not answer within the send timeout, its stored title is read instead, so
  // a hung program still yields text.
  if (!answered || n < 0) return WindowText(control);
  // The clamp keeps the length inside the buffer, so a reply of 5000 gives 4095 characters.
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

bool ControlExists(HWND dialog, int id) { return GetDlgItem(dialog, id) != nullptr; }

bool IsControlVisible(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control && IsWindowVisible(control);
}

bool IsControlEnabled(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control && IsWindowEnabled(control);
}

RECT ControlRect(HWND dialog, int id) {
  RECT rect = {};
  HWND control = GetDlgItem(dialog, id);
  if (!control) return rect;
  GetWindowRect(control, &rect);
  // The control's screen rectangle is mapped into the dialog's client coordinates by treating the
  // RECT as two POINTs; a missing control gives an all-zero rectangle.
  MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

RECT ClientRect(HWND window) {
  RECT rect = {};
  GetClientRect(window, &rect);
  return rect;
}

std::vector<int> ControlIds(HWND dialog) {
  std::vector<int> ids;
  std::pair<HWND, std::vector<int>*> context(dialog, &ids);
  // Ids come in EnumChildWindows order and are not deduplicated.
  EnumChildWindows(dialog, CollectChildIds, reinterpret_cast<LPARAM>(&context));
  return ids;
}

void Click(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  // Posting rather than sending means the driver does not block when the handler opens a modal
  // box; the effect is seen later, through a window wait or WaitForPostedMessages.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}

// An lParam of 0 makes the command look as if it came from a menu or accelerator, not from a
// control.
void PostCommand(HWND dialog, WPARAM wparam) { PostMessageA(dialog, WM_COMMAND, wparam, 0); }

// Goes the way of the title bar's close box, WM_SYSCOMMAND with SC_CLOSE, whereas PostClose posts
// WM_CLOSE straight to the window.
void CloseWithBox(HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void PostClose(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

bool SetControlText(HWND dialog, int id, const std::string& text) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return false;
  bool answered = false;
  // The text is sent, not posted, so the string is still alive while it is delivered. true means
  // only that the control answered in time.
  SendBounded(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &answered);
  return answered;
}

bool CloseProgramWindow(HWND window, unsigned timeout_ms) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // The process is opened before WM_CLOSE is posted so that the wait covers the whole program
  // ending; if it cannot be opened, only the window's disappearance is awaited.
  HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, pid);
  PostClose(window);
  if (program == nullptr) return WaitForWindowGone(window, timeout_ms);
  bool ended = WaitForSingleObject(program, Scaled(timeout_ms)) == WAIT_OBJECT_0;
  CloseHandle(program);
  if (!ended) ADD_FAILURE() << "the program of window " << window << " did not end";
  return ended;
}

int MenuSlotWithLabel(HWND menu, const std::string& label) {
  // Tries every id from IDC_MENU_SLOT0 to IDC_MENU_SLOT8 and returns the first whose text equals
  // label exactly; 0 means no slot carries it.
  for (int id = IDC_MENU_SLOT0; id <= IDC_MENU_SLOT8; ++id) {
    if (ControlExists(menu, id) && ControlText(menu, id) == label) return id;
  }
  return 0;
}

::testing::AssertionResult UpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                const std::string& folder) {
  // Start, find the menu by its title, click the update slot, check that the confirmation names
  // folder, answer Yes, wait up to kExitWaitMs for the end dialog, press OK and require exit code
  // 0. The first failing step returns its reason, and the local Process then kills the updater.
  Process updater = StartUpdater(exe);
  HWND menu = WaitForWindow(updater.pid(), "#32770", menu_title.c_str());
  if (!menu) return ::testing::AssertionFailure() << "no menu\n" << DescribeWindows(updater.pid());
  int update = MenuSlotWithLabel(menu, kUpdateLabel);
  if (update == 0) return ::testing::AssertionFailure() << "no update button";
  Click(menu, update);
  std::optional<Notice> confirm = WaitForMessageBox(updater.pid(), menu_title.c_str());
  if (!confirm) return ::testing::AssertionFailure() << "no confirmation";
  // The text must match in full, so for folder abc the box must read [abc] followed by the fixed
  // suffix and nothing else.
  if (confirm->text != "[" + folder + "]をアップデートします") {
    return ::testing::AssertionFailure() << "confirmation: " << confirm->text;
  }
  if (!confirm->Answer(IDYES)) return ::testing::AssertionFailure() << "Yes not pressed";
  HWND end = WaitForWindow(updater.pid(), "#32770", kEndTitle, kExitWaitMs);
  if (!end) return ::testing::AssertionFailure() << "no end dialog\n" << DescribeWindows(updater.pid());
  Click(end, IDOK);
  std::optional<DWORD> code = WaitForExit(updater);
  if (code != std::optional<DWORD>(0)) {
    // An exit that timed out or could not be read is reported as -1.
    return ::testing::AssertionFailure() << "exit code " << (code ? static_cast<long>(*code) : -1L);
  }
  return ::testing::AssertionSuccess();
}

bool WaitForPostedMessages(HWND dialog, int id_a, int id_b, unsigned timeout_ms) {
  bool answered = false;
  LRESULT current = SendBounded(dialog, DM_GETDEFID, 0, 0, &answered);
  // The marker always differs from the current default: with id_a as the default it is id_b,
  // otherwise id_a. Because posted messages are taken in order, once the dialog reports the
  // marker, everything posted before it, such as a Click, has been handled. The dialog's default
  // button is left changed.
  const int marker = answered && LOWORD(current) == id_a ? id_b : id_a;
  PostMessageA(dialog, DM_SETDEFID, marker, 0);
  return WaitUntil([&] {
    bool ok = false;
    LRESULT result = SendBounded(dialog, DM_GETDEFID, 0, 0, &ok);
    // DC_HASDEFID in the high word confirms a real default id rather than an empty reply.
    return ok && HIWORD(result) == DC_HASDEFID && LOWORD(result) == marker;
  }, "the dialog to handle its posted messages", timeout_ms);
}

int CheckState(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return -1;
  bool answered = false;
  LRESULT state = SendBounded(control, BM_GETCHECK, 0, 0, &answered);
  // The value is whatever BM_GETCHECK returns, such as BST_CHECKED; -1 means the control is
  // missing or did not answer.
  return answered ? static_cast<int>(state) : -1;
}

bool SetCheckState(HWND dialog, int id, bool checked) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return false;
  bool answered = false;
  SendBounded(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0, &answered);
  return answered;
}

bool Notice::Has(int id) const {
  return std::find(buttons.begin(), buttons.end(), id) != buttons.end();
}

bool Notice::Answer(int id, unsigned timeout_ms) const {
  // A missing button is reported as a test failure, and no click is posted. Otherwise the box is
  // clicked and awaited until it is destroyed or hidden.
  if (!Has(id)) {
    ADD_FAILURE() << "the notice \"" << text << "\" has no button " << id;
    return false;
  }
  Click(window, id);
  return WaitForWindowGone(window, timeout_ms);
}

std::optional<Notice> FindMessageBox(DWORD pid, const char* caption) {
  // The first visible message box of the process, with an exact caption when one is given, is read
  // into a Notice at that moment; later changes to the box do not show in it.
  for (HWND window : VisibleWindows(pid)) {
    if (!IsNoticeWindow(window)) continue;
    if (caption && WindowText(window) != caption) continue;
    return ReadNotice(window);
  }
  return std::nullopt;
}

std::optional<Notice> WaitForMessageBox(DWORD pid, const char* caption, unsigned timeout_ms) {
  g_reported_pid = pid;
  std::optional<Notice> found;
  std::string what =
      std::string("a message box captioned \"") + (caption ? caption : "*") + "\"";
  WaitUntil([&] { return (found = FindMessageBox(pid, caption)).has_value(); }, what.c_str(),
            timeout_ms);
  return found;
}

int ProgressPos(HWND bar) {
  bool answered = false;
  LRESULT pos = SendBounded(bar, PBM_GETPOS, 0, 0, &answered);
  // -1 is returned when the bar does not answer in time.
  return answered ? static_cast<int>(pos) : -1;
}

std::pair<int, int> ProgressRange(HWND bar) {
  bool low_answered = false, high_answered = false;
  // PBM_GETRANGE with TRUE returns the low limit and with FALSE the high one, so two sends are
  // needed; if either goes unanswered, both come back as -1.
  LRESULT low = SendBounded(bar, PBM_GETRANGE, TRUE, 0, &low_answered);
  LRESULT high = SendBounded(bar, PBM_GETRANGE, FALSE, 0, &high_answered);
  if (!low_answered || !high_answered) return {-1, -1};
  return {static_cast<int>(low), static_cast<int>(high)};
}

// ---------------------------------------------------------------------------------------------
// Pixels

Picture CaptureClient(HWND window) {
  RECT client = ClientRect(window);
  POINT origin = {0, 0};
  // The client's top-left is mapped to screen coordinates and that screen rectangle is captured,
  // so anything covering the window appears in the picture.
  ClientToScreen(window, &origin);
  return CaptureScreenRect(origin.x, origin.y, client.right - client.left,
                           client.bottom - client.top);
}

Picture CaptureScreen() {
  return CaptureScreenRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

bool SaveBmp(const Picture& picture, const std::string& path) {
  if (picture.empty()) return false;
  // Rows of 24-bit pixels are padded to a multiple of four bytes: width 5 gives 15 bytes, rounded
  // up to 16.
  const uint32_t stride = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
  const uint32_t image_size = stride * static_cast<uint32_t>(picture.height);
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + image_size;
  info.biSize = sizeof info;
  info.biWidth = picture.width;
  info.biHeight = picture.height;  // bottom-up, as every viewer expects
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = image_size;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  std::string row(stride, '\0');
  // Rows are written from the bottom line up to match the positive height. The padding at each
  // row's end is never written and stays zero.
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      uint32_t p = picture.At(x, y);
      // A pixel held as 0x00RRGGBB yields blue, green, red in that order, which is BMP's byte
      // order.
      row[x * 3 + 0] = static_cast<char>(p & 0xFF);
      row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
    bytes += row;
  }
  return WriteFileBytes(path, bytes);
}

std::string ShotFolder() {
  // ZOLMIR_SHOT_FOLDER, converted from a Unix path, is used when set; otherwise a zolmir-e2e-shots
  // folder under the temp path. The folder is created on each call if it is missing.
  std::string folder = ToWindowsPath(FromEnvironment("ZOLMIR_SHOT_FOLDER"));
  if (folder.empty()) folder = JoinPath(StripBackslash(TempPath()), "zolmir-e2e-shots");
  MakeFolders(folder);
  return folder;
}

std::string SaveScreenshot(const std::string& name) {
  std::string path = JoinPath(ShotFolder(), name + ".bmp");
  // Returns the path written, or an empty string when the capture was empty or the file could not
  // be written.
  return SaveBmp(CaptureScreen(), path) ? path : std::string();
}

std::string SaveWindowShot(HWND window, const std::string& name) {
  std::string path = JoinPath(ShotFolder(), name + ".bmp");
  return SaveBmp(CaptureClient(window), path) ? path : std::string();
}

// ---------------------------------------------------------------------------------------------
// Clipboard

namespace {
// The clipboard may be held for a moment by the program under test.
constexpr int kClipboardOpenTries = 50;

bool OpenClipboardRetrying() {
  // At most kClipboardOpenTries attempts with kPollMs sleeps between them, so the longest wait is
  // about 50 times kPollMs.
  for (int i = 0; i < kClipboardOpenTries; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(kPollMs);
  }
  return false;
}
}  // namespace

std::optional<std::string> ReadClipboardText() {
  // Only failing to open the clipboard adds a test failure; a clipboard without CF_TEXT returns
  // nullopt silently.
  if (!OpenClipboardRetrying()) {
    ADD_FAILURE() << "cannot open the clipboard";
    return std::nullopt;
  }
  std::optional<std::string> text;
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data) {
    const char* bytes = static_cast<const char*>(GlobalLock(data));
    if (bytes) {
      SIZE_T limit = GlobalSize(data);
      // strnlen, bounded by the block's size, stops at the first NUL and never reads past the
      // allocation if no NUL is present.
      text = std::string(bytes, strnlen(bytes, limit));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool ClearClipboard() {
  if (!OpenClipboardRetrying()) return false;
  bool ok = EmptyClipboard() != 0;
  CloseClipboard();
  return ok;
}

bool WriteClipboardText(const std::string& text) {
  if (!OpenClipboardRetrying()) return false;
  bool ok = false;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (memory) {
    char* bytes = static_cast<char*>(GlobalLock(memory));
    // The terminator is copied too, because CF_TEXT is read as a NUL-terminated string.
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    ok = SetClipboardData(CF_TEXT, memory) != nullptr;
    // After a successful SetClipboardData the clipboard owns the memory, so it is freed here only
    // on failure.
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Registry

bool SetRegString(HKEY root, const std::string& key, const std::string& name,
                  const std::string& value, RegView view) {
  HKEY handle;
  // Creates the key and any missing parents. The stored size counts the terminating NUL, so abc
  // takes 4 bytes.
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | ViewFlag(view), nullptr,
                      &handle, nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  RegCloseKey(handle);
  return r == ERROR_SUCCESS;
}

bool SetRegDword(HKEY root, const std::string& key, const std::string& name, DWORD value,
                 RegView view) {
  HKEY handle;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | ViewFlag(view), nullptr,
                      &handle, nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(handle, name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(handle);
  return r == ERROR_SUCCESS;
}

namespace {
std::optional<std::pair<DWORD, std::string>> ReadRegValue(HKEY root, const std::string& key,
                                                          const std::string& name,
                                                          RegView view) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | ViewFlag(view), &handle) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::pair<DWORD, std::string>> result;
  // Asks first for the size, then for the data. The second call rewrites size to what was actually
  // read, and data is shrunk to that; the type and raw bytes go back to the typed readers to
  // check.
  if (RegQueryValueExA(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExA(handle, name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&data[0]), &size) == ERROR_SUCCESS) {
      data.resize(size);
      result = std::make_pair(type, data);
    }
  }
  RegCloseKey(handle);
  return result;
}
}  // namespace

std::optional<std::string> ReadRegString(HKEY root, const std::string& key,
                                         const std::string& name, RegView view) {
  auto value = ReadRegValue(root, key, name, view);
  if (!value || (value->first != REG_SZ && value->first != REG_EXPAND_SZ)) return std::nullopt;
  std::string text = value->second;
  size_t nul = text.find('\0');
  // Stored strings usually end with their NUL, so the text is cut at the first NUL: four stored
  // bytes abc\0 give abc. REG_EXPAND_SZ comes back unexpanded.
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

std::optional<DWORD> ReadRegDword(HKEY root, const std::string& key, const std::string& name,
                                  RegView view) {
  auto value = ReadRegValue(root, key, name, view);
  // Requires type REG_DWORD and exactly four bytes, which memcpy copies out because the string's
  // storage need not be aligned for a DWORD.
  if (!value || value->first != REG_DWORD || value->second.size() != sizeof(DWORD))
    return std::nullopt;
  DWORD number;
  std::memcpy(&number, value->second.data(), sizeof number);
  return number;
}

std::optional<DWORD> ReadRegType(HKEY root, const std::string& key, const std::string& name,
                                 RegView view) {
  auto value = ReadRegValue(root, key, name, view);
  // Any readable value yields its type, whatever its data.
  if (!value) return std::nullopt;
  return value->first;
}

bool RegKeyExists(HKEY root, const std::string& key, RegView view) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | ViewFlag(view), &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

bool DeleteRegValue(HKEY root, const std::string& key, const std::string& name, RegView view) {
  HKEY handle;
  LONG r = RegOpenKeyExA(root, key.c_str(), 0, KEY_WRITE | ViewFlag(view), &handle);
  // A missing key or value counts as already deleted, so this works as cleanup whether or not the
  // test created anything.
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  r = RegDeleteValueA(handle, name.c_str());
  RegCloseKey(handle);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool DeleteRegTree(HKEY root, const std::string& key, RegView view) {
  return DeleteKeyRecursive(root, key, ViewFlag(view));
}

void EnsureTextAssociation() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ".txt", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  char value[64];
  LONG size = sizeof value;
  // The default class txtfile is written only when .txt has no default value or an empty one; an
  // existing association is kept, and every failure is silent.
  if (RegQueryValueA(key, nullptr, value, &size) != ERROR_SUCCESS || value[0] == '\0') {
    static const char kTextClass[] = "txtfile";
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kTextClass),
                   sizeof kTextClass);
  }
  RegCloseKey(key);
}

// ---------------------------------------------------------------------------------------------
// Files

std::optional<std::string> ReadFileBytes(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  // Reads to the end in 64 KiB chunks; a read error yields nullopt rather than partial bytes,
  // while an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return bytes;
}

std::string FixtureBytes(const std::string& path) {
  std::optional<std::string> bytes = ReadFileBytes(path);
  // A missing file adds a test failure but still returns an empty string, so the caller can carry
  // on.
  if (!bytes) ADD_FAILURE() << "cannot read the test data " << path;
  return bytes.value_or("");
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

ContentGenerator ZeroContent() {
  return [](uint64_t, char* block, size_t size) { std::memset(block, 0, size); };
}

ContentGenerator NoiseContent(uint64_t seed) {
  return [seed](uint64_t offset, char* block, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      // splitmix64 of the byte's 8-byte word: the same bytes whatever the block boundaries.
      uint64_t z = seed + ((offset + i) >> 3) * 0x9E3779B97F4A7C15ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      // Each byte takes one of the eight bytes of its word's hash, chosen by its position in the
      // word, so bytes 0 to 7 of a word take bits 0-7 up to bits 56-63 of the same hash.
      block[i] = static_cast<char>(z >> (8 * ((offset + i) & 7)));
    }
  };
}

bool WriteGeneratedFile(const std::string& path, uint64_t size, const ContentGenerator& generator) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<char> block(kContentBlock);
  bool ok = true;
  // The generator is called with each block's offset: a 2.5 MiB file gives calls at 0, 1 MiB and 2
  // MiB, the last for 0.5 MiB. A size of 0 creates an empty file.
  for (uint64_t offset = 0; ok && offset < size; offset += block.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
    generator(offset, block.data(), n);
    ok = std::fwrite(block.data(), 1, n, out) == n;
  }
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

void PrintTo(const ContentDigest& digest, std::ostream* out) {
  char crc[9];
  // gtest uses this to print a digest in failed comparisons, as the size and an eight-digit
  // upper-case CRC.
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(digest.crc));
  *out << digest.size << " bytes, CRC-32 " << crc;
}

std::optional<ContentDigest> DigestOfFile(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return std::nullopt;
  std::vector<char> block(kContentBlock);
  ContentDigest digest;
  // Starts from crc32's initial value and folds in each block, so the result does not depend on
  // how the bytes are split and equals DigestOfContent's for the same bytes.
  digest.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
    digest.crc = static_cast<uint32_t>(
        crc32(digest.crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n)));
    digest.size += n;
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return digest;
}

ContentDigest DigestOfContent(uint64_t size, const ContentGenerator& generator) {
  // Gives the digest that WriteGeneratedFile with the same size and generator would produce on
  // disk, without writing a file.
  std::vector<char> block(kContentBlock);
  ContentDigest digest;
  digest.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  for (uint64_t offset = 0; offset < size; offset += block.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
    generator(offset, block.data(), n);
    digest.crc = static_cast<uint32_t>(
        crc32(digest.crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n)));
  }
  digest.size = size;
  return digest;
}

std::optional<uint64_t> FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // A directory or a missing path gives nullopt; otherwise the two 32-bit halves are joined.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

std::optional<std::string> ReadFileTail(const std::string& path, size_t count) {
  std::optional<uint64_t> size = FileSizeOf(path);
  if (!size) return std::nullopt;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  // The last count bytes, or the whole file when it is shorter: a 10-byte file with count 4 is
  // read from offset 6. Sharing write access lets it read a file that another process still has
  // open for writing.
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, *size));
  std::string bytes(n, '\0');
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(*size - n);
  DWORD got = 0;
  bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
            (n == 0 || ReadFile(file, &bytes[0], static_cast<DWORD>(n), &got, nullptr)) && got == n;
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "\\";
    names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
void ReadTree(const std::string& folder, const std::string& prefix,
              std::map<std::string, std::string>* tree) {
  // Keys are relative paths: a folder maps to an empty string under its name with the trailing
  // backslash, such as sub\, and its files appear as sub\x.txt. Unreadable files map to
  // <unreadable>.
  for (const std::string& name : ListFolder(folder)) {
    if (name.back() == '\\') {
      (*tree)[prefix + name] = "";
      ReadTree(JoinPath(folder, name.substr(0, name.size() - 1)), prefix + name, tree);
    } else {
      (*tree)[prefix + name] = ReadFileBytes(JoinPath(folder, name)).value_or("<unreadable>");
    }
  }
}
}  // namespace

std::map<std::string, std::string> FolderTree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  ReadTree(folder, "", &tree);
  return tree;
}

bool RemoveTree(const std::string& folder) {
  // Read-only attributes are cleared on files and on the folder before deleting, so they do not
  // block removal. Only the final RemoveDirectoryA decides the result, so any entry left behind
  // makes it false.
  if (!DirExists(folder)) return true;
  for (const std::string& name : ListFolder(folder)) {
    std::string path = JoinPath(folder, name);
    if (name.back() == '\\') {
      // StripBackslash drops the marker ListFolder added before the recursion.
      RemoveTree(StripBackslash(path));
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
  SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryA(folder.c_str()) != 0;
}

std::string MakeTempFolder(const std::string& tag) {
  // Builds <area>\<Suite.Name>\<tag>, with area taken from ZOLMIR_TEST_AREA or a zolmir-e2e folder
  // under the temp path. The folder is emptied first, so files from an earlier run do not carry
  // over.
  std::string area = ToWindowsPath(FromEnvironment("ZOLMIR_TEST_AREA"));
  if (area.empty()) area = JoinPath(StripBackslash(TempPath()), "zolmir-e2e");
  std::string folder = JoinPath(JoinPath(StripBackslash(area), TestName()), tag);
  RemoveTree(folder);
  if (!MakeFolders(folder)) ADD_FAILURE() << "cannot create the folder " << folder;
  return folder;
}

TempFolders::~TempFolders() {
  // Every folder made through Make is removed when the object is destroyed, in creation order.
  for (const std::string& folder : folders_) RemoveTree(folder);
}

std::string TempFolders::Make(const std::string& tag) {
  folders_.push_back(MakeTempFolder(tag));
  return folders_.back();
}

std::string TempPath() {
  char buffer[MAX_PATH + 1];
  // GetTempPathA returns the path with a trailing backslash; WorkFolders relies on that when it
  // appends a pattern directly, while other callers strip it before JoinPath.
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

std::string WindowsDirectory() {
  char buffer[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  // Unlike TempPath, the result has its trailing backslashes stripped.
  return StripBackslash(std::string(buffer, n));
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

std::vector<std::string> WorkFolders() {
  std::vector<std::string> folders;
  std::string temp = TempPath();
  WIN32_FIND_DATAA found;
  // Matches folders in the temp path whose names start with TempGPInstallFolder_, returned as
  // full, sorted paths.
  HANDLE search = FindFirstFileA((temp + "TempGPInstallFolder_*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folders;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(temp + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(folders.begin(), folders.end());
  return folders;
}

::testing::AssertionResult NoNewWorkFolders(const std::vector<std::string>& before) {
  std::string left;
  for (const std::string& folder : WorkFolders()) {
    // Only folders that were absent from before count; a folder that has since disappeared is not
    // an error.
    if (std::find(before.begin(), before.end(), folder) == before.end()) left += " " + folder;
  }
  if (left.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "work folders left behind:" << left;
}

std::optional<uint64_t> FileWriteTime(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME written;
  BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

bool SetFileWriteTime(const std::string& path, uint64_t filetime) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  // Takes the same 64-bit form that FileWriteTime returns and splits it into the two halves.
  written.dwLowDateTime = static_cast<DWORD>(filetime);
  written.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  BOOL ok = SetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  return ok != 0;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

}  // namespace e2e
