// End-to-end driver: finding windows, reading and pressing controls, answering notices.
#include "driver_windows.h"

#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "driver_internal.h"
#include "driver_processes.h"
#include "resource.h"
#include "updater_texts.h"

namespace e2e {

namespace {

// A cross-process message that gets no answer in this time counts as unanswered.
constexpr UINT kSendTimeoutMs = 2000;

// The message box text static and the button ids a message box can hold.
constexpr int kNoticeTextId = 0xFFFF;
// The allowed buttons of a message box. A dialog with a Button child whose id is not listed here
// is not treated as a notice, and ReadNotice probes exactly these ids to fill Notice::buttons.
constexpr int kNoticeButtonIds[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO,
                                    IDCLOSE, IDHELP, IDTRYAGAIN, IDCONTINUE};

// Returns the message's own result, not SendMessageTimeoutA's success flag. `result` stays 0 when
// the target does not answer within kSendTimeoutMs or is hung, so callers must read `answered` to
// tell a real 0 from no answer. `answered` may be null.
LRESULT SendBounded(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool* answered) {
  DWORD_PTR result = 0;
  LRESULT ok = SendMessageTimeoutA(window, message, wparam, lparam,
                                   SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs, &result);
  if (answered) *answered = ok != 0;
  return static_cast<LRESULT>(result);
}

// Carries the pid filter and the output vector through EnumWindows' LPARAM. It lives on the
// caller's stack, which is enough because the enumeration is synchronous.
struct FindContext {
  DWORD pid;
  std::vector<HWND>* out;
};

// Always returns TRUE so that every top-level window is visited. The vector then keeps
// EnumWindows' z-order.
BOOL CALLBACK CollectVisible(HWND window, LPARAM param) {
  FindContext* context = reinterpret_cast<FindContext*>(param);
  DWORD owner_pid = 0;
  GetWindowThreadProcessId(window, &owner_pid);
  if (owner_pid == context->pid && IsWindowVisible(window)) context->out->push_back(window);
  return TRUE;
}

// EnumChildWindows also visits grandchildren, so the GetParent test keeps only the dialog's direct
// children.
BOOL CALLBACK CollectChildIds(HWND child, LPARAM param) {
  std::pair<HWND, std::vector<int>*>* context =
      reinterpret_cast<std::pair<HWND, std::vector<int>*>*>(param);
  if (GetParent(child) == context->first) context->second->push_back(GetDlgCtrlID(child));
  return TRUE;
}

// A notice is a standard dialog-class window that holds the 0xFFFF text static and has no Edit
// child and no Button child outside kNoticeButtonIds. Other children, such as an icon static, do
// not count. For example, the static plus IDYES and IDNO buttons qualifies; adding a button with
// id 1001 or any edit box disqualifies the window.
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

// Buttons are found by probing each allowed id rather than by enumerating children. The class
// check skips a non-button that happens to share an id. The result is sorted ascending, so IDYES 6
// comes before IDNO 7.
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

}  // namespace

// The order is EnumWindows' z-order, so callers that take the first match get the topmost window
// of the process.
std::vector<HWND> VisibleWindows(DWORD pid) {
  std::vector<HWND> windows;
  FindContext context = {pid, &windows};
  EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&context));
  return windows;
}

namespace {
// One callback serves both queries. A non-null class_name selects by class whether or not the
// window is visible; null selects by visibility alone.
struct ClassContext {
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

// Returns a set and so drops z-order. It is meant as a before-snapshot for NewWindowTitled.
std::set<HWND> AllVisibleWindows() {
  std::set<HWND> windows;
  ClassContext context = {nullptr, &windows};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&context));
  return windows;
}

std::set<HWND> AllWindowsOfClass(const char* class_name) {
  std::set<HWND> windows;
  ClassContext context = {class_name, &windows};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&context));
  return windows;
}

// Looks once and does not wait. The title test is a substring match, and among several new matches
// the first in handle order wins.
HWND NewWindowTitled(const std::set<HWND>& before, const std::string& part) {
  for (HWND window : AllVisibleWindows()) {
    if (!before.count(window) && WindowText(window).find(part) != std::string::npos) return window;
  }
  return nullptr;
}

// Used in failure reports. For a notice it also appends the static's text, so a timed-out wait
// shows which message box was in the way. Text comes through the A functions as the system's ANSI
// bytes.
std::string DescribeWindows(DWORD pid) {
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

// Both filters are exact comparisons. The first match in z-order, that is the topmost, wins.
HWND FindProcessWindow(DWORD pid, const char* class_name, const char* title) {
  for (HWND window : VisibleWindows(pid)) {
    if (class_name && ClassName(window) != class_name) continue;
    if (title && WindowText(window) != title) continue;
    return window;
  }
  return nullptr;
}

// Sets g_reported_pid before waiting so that a timeout lists this process's windows. `found` keeps
// the last search result, and after a timeout that result is null because WaitUntil's final check
// also failed.
HWND WaitForWindow(DWORD pid, const char* class_name, const char* title, unsigned timeout_ms) {
  detail::g_reported_pid = pid;
  HWND found = nullptr;
  std::string what = std::string("a window of class \"") + (class_name ? class_name : "*") +
                     "\" titled \"" + (title ? title : "*") + "\"";
  WaitUntil([&] { return (found = FindProcessWindow(pid, class_name, title)) != nullptr; },
            what.c_str(), timeout_ms);
  return found;
}

// The pid is read before waiting because a destroyed window reports no owner. A zero pid leaves
// the previously reported pid in place. A window that is merely hidden also counts as gone.
bool WaitForWindowGone(HWND window, unsigned timeout_ms) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid) detail::g_reported_pid = pid;
  std::string what = "window \"" + WindowText(window) + "\" to go away";
  return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, what.c_str(),
                   timeout_ms);
}

// A failed or empty read gives an empty string. GetWindowTextA truncates titles longer than 4095
// bytes.
std::string WindowText(HWND window) {
  // For another process's window this reads the stored title and never blocks.
  char buffer[4096];
  int n = GetWindowTextA(window, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Empty for a null or destroyed handle, so comparisons with a class name simply fail.
std::string ClassName(HWND window) {
  char buffer[256];
  int n = GetClassNameA(window, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

HWND Owner(HWND window) { return GetWindow(window, GW_OWNER); }

// If the control does not answer in time, this falls back to the stored title so that a hung
// program never blocks the driver. WM_GETTEXT's result excludes the terminator, and the clamp
// keeps the length within 4095 bytes.
std::string ControlText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return std::string();
  // Asked of the control itself, so an edit box gives what it holds now, not its first title.
  char buffer[4096];
  bool answered = false;
  LRESULT n = SendBounded(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                          &answered);
  if (!answered || n < 0) return WindowText(control);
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

// GetWindowRect gives screen coordinates, and mapping both corners converts them to the dialog's
// client area. For example, a client origin at screen (100, 200) and a control at (110, 230)-(210,
// 254) gives (10, 30)-(110, 54). A missing control gives an all-zero rectangle.
RECT ControlRect(HWND dialog, int id) {
  RECT rect = {};
  HWND control = GetDlgItem(dialog, id);
  if (!control) return rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

RECT ClientRect(HWND window) {
  RECT rect = {};
  GetClientRect(window, &rect);
  return rect;
}

// EnumChildWindows visits children in their z-order, and CollectChildIds drops grandchildren.
std::vector<int> ControlIds(HWND dialog) {
  std::vector<int> ids;
  std::pair<HWND, std::vector<int>*> context(dialog, &ids);
  EnumChildWindows(dialog, CollectChildIds, reinterpret_cast<LPARAM>(&context));
  return ids;
}

// Posted to the dialog, not the button, with the control's handle as lParam, just as a real
// click's notification carries it. A missing id posts a null handle. PostMessageA returns at once.
void Click(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}

void PostCommand(HWND dialog, WPARAM wparam) { PostMessageA(dialog, WM_COMMAND, wparam, 0); }

// DefWindowProc answers SC_CLOSE by sending WM_CLOSE, so this also exercises the window's
// system-command handling.
void CloseWithBox(HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void PostClose(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

// The system marshals WM_SETTEXT's string across processes. The result reports only that the
// control answered, not what it did with the text.
bool SetControlText(HWND dialog, int id, const std::string& text) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return false;
  bool answered = false;
  SendBounded(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &answered);
  return answered;
}

// The process is opened before WM_CLOSE is posted so that the handle refers to this program even
// if it ends at once. If it cannot be opened, disappearance of the window is the only signal left.
// The timeout is scaled here because this wait does not go through WaitUntil.
bool CloseProgramWindow(HWND window, unsigned timeout_ms) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, pid);
  PostClose(window);
  if (program == nullptr) return WaitForWindowGone(window, timeout_ms);
  bool ended = WaitForSingleObject(program, Scaled(timeout_ms)) == WAIT_OBJECT_0;
  CloseHandle(program);
  if (!ended) ADD_FAILURE() << "the program of window " << window << " did not end";
  return ended;
}

// Scans the slots in ascending id order, skips ids with no control, and returns the first exact
// label match.
int MenuSlotWithLabel(HWND menu, const std::string& label) {
  for (int id = IDC_MENU_SLOT0; id <= IDC_MENU_SLOT8; ++id) {
    if (ControlExists(menu, id) && ControlText(menu, id) == label) return id;
  }
  return 0;
}

::testing::AssertionResult ReachTheConfirmation(const std::string& exe, const std::string& menu_title, Process* process,
                                                HWND* menu, std::optional<Notice>* confirm,
                                                const std::string& working_dir) {
  *menu = nullptr;
  // Outputs are cleared first, so on an early failure the caller sees null and empty rather than
  // stale values.
  confirm->reset();
  *process = StartUpdater(exe, working_dir);
  if (!process->valid()) return ::testing::AssertionFailure() << "not started";
  *menu = WaitForWindow(process->pid(), "#32770", menu_title.c_str());
  // The failure message carries the window list, since WaitForWindow's own report may name a
  // different process.
  if (!*menu) return ::testing::AssertionFailure() << "no menu\n" << DescribeWindows(process->pid());
  int update = MenuSlotWithLabel(*menu, kUpdateLabel);
  if (update == 0) return ::testing::AssertionFailure() << "no update button";
  Click(*menu, update);
  *confirm = WaitForMessageBox(process->pid(), menu_title.c_str());
  // `confirm` stays empty when no box with the menu's caption appeared.
  if (!*confirm) return ::testing::AssertionFailure() << "no confirmation";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartUpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                     const std::string& folder, Process* process, HWND* menu,
                                                     const std::string& working_dir) {
  std::optional<Notice> confirm;
  ::testing::AssertionResult reached = ReachTheConfirmation(exe, menu_title, process, menu, &confirm, working_dir);
  if (!reached) return reached;
  // Exact comparison with the expected confirmation text for `folder`.
  if (confirm->text != Confirmation(folder)) {
    return ::testing::AssertionFailure() << "confirmation: " << confirm->text;
  }
  // The owner check ties the box to the menu rather than to some other window of the program.
  if (Owner(confirm->window) != *menu) return ::testing::AssertionFailure() << "confirmation not owned by the menu";
  // Checked separately from Answer so that a missing Yes gets its own message; Answer also fails
  // when the box does not close.
  if (!confirm->Has(IDYES)) return ::testing::AssertionFailure() << "confirmation without Yes";
  if (!confirm->Answer(IDYES)) return ::testing::AssertionFailure() << "Yes not pressed";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult UpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                const std::string& folder, const std::string& working_dir) {
  Process updater;
  HWND menu = nullptr;
  ::testing::AssertionResult started = StartUpdateThroughTheMenu(exe, menu_title, folder, &updater, &menu, working_dir);
  if (!started) return started;
  // Uses the longer kExitWaitMs because the update work runs before the end dialog appears.
  HWND end = WaitForWindow(updater.pid(), "#32770", kEndTitle, kExitWaitMs);
  if (!end) return ::testing::AssertionFailure() << "no end dialog\n" << DescribeWindows(updater.pid());
  Click(end, IDOK);
  std::optional<DWORD> code = WaitForExit(updater);
  // An empty result, meaning no exit in time, and a nonzero code both fail. The empty case is
  // reported as -1.
  if (code != std::optional<DWORD>(0)) {
    return ::testing::AssertionFailure() << "exit code " << (code ? static_cast<long>(*code) : -1L);
  }
  return ::testing::AssertionSuccess();
}

namespace {

// Counter ticks divided by their frequency. For example, 30,000,000 ticks at 10,000,000 per second
// gives 3.0 s.
double SecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

std::optional<TimedUpdate> TimeUpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                    unsigned wait_ms) {
  Process updater;
  HWND menu = nullptr;
  std::optional<Notice> confirm;
  if (!ReachTheConfirmation(exe, menu_title, &updater, &menu, &confirm)) return std::nullopt;
  LARGE_INTEGER start;
  // The start is stamped just before Yes. `seconds` therefore includes the box closing and the
  // polling granularity of WaitForWindow, up to kPollMs late.
  QueryPerformanceCounter(&start);
  confirm->Answer(IDYES);
  HWND end = WaitForWindow(updater.pid(), "#32770", kEndTitle, wait_ms);
  TimedUpdate timed{SecondsSince(start), 0, 0};
  if (!end) return std::nullopt;
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  // Read while the program still shows its end dialog. 1048576 converts bytes to MiB: 52,428,800
  // bytes gives 50.0. If the call fails, peak_mib stays 0.
  if (GetProcessMemoryInfo(updater.handle(), &memory, sizeof memory)) {
    timed.peak_mib = static_cast<double>(memory.PeakPagefileUsage) / 1048576.0;
  }
  // The end of the program waits for the staging folder's removal, which runs beside the end
  // dialog: its time is told apart.
  LARGE_INTEGER closing;
  QueryPerformanceCounter(&closing);
  Click(end, IDOK);
  if (WaitForExit(updater, wait_ms) != std::optional<DWORD>(0)) return std::nullopt;
  timed.closing_seconds = SecondsSince(closing);
  return timed;
}

// A dialog handles posted messages in order. So once DM_GETDEFID reports the marker set by this
// post, everything posted earlier has been handled. The marker differs from the current default so
// that the change can be seen: with id_a 1, id_b 2 and default 1 the post sets 2, and any other
// default, or no answer, sets 1.
bool WaitForPostedMessages(HWND dialog, int id_a, int id_b, unsigned timeout_ms) {
  bool answered = false;
  LRESULT current = SendBounded(dialog, DM_GETDEFID, 0, 0, &answered);
  const int marker = answered && LOWORD(current) == id_a ? id_b : id_a;
  PostMessageA(dialog, DM_SETDEFID, marker, 0);
  return WaitUntil([&] {
    bool ok = false;
    LRESULT result = SendBounded(dialog, DM_GETDEFID, 0, 0, &ok);
    return ok && HIWORD(result) == DC_HASDEFID && LOWORD(result) == marker;
  }, "the dialog to handle its posted messages", timeout_ms);
}

// Result is BST_UNCHECKED 0, BST_CHECKED 1 or BST_INDETERMINATE 2. It is -1 for a missing control
// as well as for no answer.
int CheckState(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return -1;
  bool answered = false;
  LRESULT state = SendBounded(control, BM_GETCHECK, 0, 0, &answered);
  return answered ? static_cast<int>(state) : -1;
}

// BM_SETCHECK changes only the check mark; the dialog receives no BN_CLICKED notification from it.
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

// Fails the test without posting anything when the button is absent. Otherwise it waits for the
// box to be destroyed or hidden.
bool Notice::Answer(int id, unsigned timeout_ms) const {
  if (!Has(id)) {
    ADD_FAILURE() << "the notice \"" << text << "\" has no button " << id;
    return false;
  }
  Click(window, id);
  return WaitForWindowGone(window, timeout_ms);
}

// The first notice in z-order, that is the topmost, whose caption matches exactly.
std::optional<Notice> FindMessageBox(DWORD pid, const char* caption) {
  for (HWND window : VisibleWindows(pid)) {
    if (!IsNoticeWindow(window)) continue;
    if (caption && WindowText(window) != caption) continue;
    return ReadNotice(window);
  }
  return std::nullopt;
}

// Same pattern as WaitForWindow. The Notice is a copy read when the box was found, so later
// changes to its text are not reflected.
std::optional<Notice> WaitForMessageBox(DWORD pid, const char* caption, unsigned timeout_ms) {
  detail::g_reported_pid = pid;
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
  return answered ? static_cast<int>(pos) : -1;
}

// With wParam TRUE PBM_GETRANGE returns the low limit, and with FALSE the high limit. lParam 0
// means no PBRANGE structure has to cross processes.
std::pair<int, int> ProgressRange(HWND bar) {
  bool low_answered = false, high_answered = false;
  LRESULT low = SendBounded(bar, PBM_GETRANGE, TRUE, 0, &low_answered);
  LRESULT high = SendBounded(bar, PBM_GETRANGE, FALSE, 0, &high_answered);
  if (!low_answered || !high_answered) return {-1, -1};
  return {static_cast<int>(low), static_cast<int>(high)};
}

}  // namespace e2e
