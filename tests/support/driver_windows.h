// End-to-end driver: windows and controls of the program under test, its notices, and the
// update through the menu as a player makes it.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver_processes.h"
#include "driver_wait.h"

namespace e2e {

// Visible top-level windows of the process, in z-order.
std::vector<HWND> VisibleWindows(DWORD pid);
// Top-level windows of every process: the visible ones, or all of a class, hidden included.
std::set<HWND> AllVisibleWindows();
std::set<HWND> AllWindowsOfClass(const char* class_name);
// A visible top-level window of any process, not in `before`, whose title contains `part`; null
// when there is none now.
HWND NewWindowTitled(const std::set<HWND>& before, const std::string& part);
// One line per visible window of the process: handle, class, title (as cp932 bytes).
std::string DescribeWindows(DWORD pid);
// A visible top-level window of the process with this class and exact title (null: any), now.
HWND FindProcessWindow(DWORD pid, const char* class_name, const char* title);
// The same, waiting; null and a gtest failure after the timeout.
HWND WaitForWindow(DWORD pid, const char* class_name, const char* title,
                   unsigned timeout_ms = kWaitMs);
// True once the window is destroyed or hidden; false and a gtest failure after the timeout.
bool WaitForWindowGone(HWND window, unsigned timeout_ms = kWaitMs);

std::string WindowText(HWND window);
std::string ClassName(HWND window);
HWND Owner(HWND window);  // GW_OWNER
std::string ControlText(HWND dialog, int id);
bool ControlExists(HWND dialog, int id);
bool IsControlVisible(HWND dialog, int id);
bool IsControlEnabled(HWND dialog, int id);
// The control's rectangle in the dialog's client coordinates; empty when there is none.
RECT ControlRect(HWND dialog, int id);
RECT ClientRect(HWND window);
// Ids of the dialog's direct children, in z-order.
std::vector<int> ControlIds(HWND dialog);

// Presses a button without waiting for what it starts (a posted WM_COMMAND, BN_CLICKED), so
// the driver never blocks on a modal loop the press opens.
void Click(HWND dialog, int id);
// Posts WM_COMMAND with exactly this wParam (and lParam 0), for odd command values.
void PostCommand(HWND dialog, WPARAM wparam);
// The close box: WM_SYSCOMMAND SC_CLOSE. PostClose sends WM_CLOSE itself.
void CloseWithBox(HWND window);
void PostClose(HWND window);
// Sends WM_CLOSE to a window of another program and waits until that program has ended, so it
// no longer holds its files or its current directory. False after the timeout.
bool CloseProgramWindow(HWND window, unsigned timeout_ms = kWaitMs);
// The main menu's slot (IDC_MENU_SLOT0..8) whose button reads `label`; 0 when none does.
int MenuSlotWithLabel(HWND menu, const std::string& label);
// A message box of the program: its caption, the text of its static 0xFFFF and its buttons
// (ids IDOK 1 ... IDNO 7 among its children).
struct Notice {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  std::vector<int> buttons;
  bool Has(int id) const;
  // Presses the button `id` (a posted command) and waits until the box is gone.
  bool Answer(int id, unsigned timeout_ms = kWaitMs) const;
};
// A visible message box of the process whose caption is exactly `caption` (null: any).
std::optional<Notice> FindMessageBox(DWORD pid, const char* caption);
std::optional<Notice> WaitForMessageBox(DWORD pid, const char* caption,
                                        unsigned timeout_ms = kWaitMs);

// The first steps of an update as the player makes it: starts `exe` (in `working_dir`; empty:
// the exe's folder), waits for the menu titled `menu_title`, presses its "アップデート" button and
// waits for the confirmation, a notice of the menu with the menu's title as its caption, which
// `confirm` receives unanswered. `process` and `menu` receive the program and its menu as soon
// as they are there. Success when every step came.
::testing::AssertionResult ReachTheConfirmation(const std::string& exe, const std::string& menu_title, Process* process,
                                                HWND* menu, std::optional<Notice>* confirm,
                                                const std::string& working_dir = "");
// The start of an update as the player makes it: starts `exe` (in `working_dir`; empty: the exe's
// folder), waits for the menu titled `menu_title`, presses its "アップデート" button and answers Yes
// to the confirmation of `folder`, a notice of the menu with the menu's title as its caption.
// `process` and `menu` receive the program and its menu as soon as they are there, so that a
// failed step leaves them to the caller's clean-up. Success when every step came.
::testing::AssertionResult StartUpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                     const std::string& folder, Process* process, HWND* menu,
                                                     const std::string& working_dir = "");
// A whole update as the player makes it: starts `exe`, presses the menu's "アップデート" button,
// answers Yes to the confirmation of `folder` and OK in the end dialog, and waits for the exit.
// Success when every step came and the exit code is 0; else what went wrong.
::testing::AssertionResult UpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                const std::string& folder, const std::string& working_dir = "");
// One update as the update benchmarks time it: from Yes in the confirmation to the end dialog.
struct TimedUpdate {
  double seconds;          // from Yes to the end dialog
  double peak_mib;         // the updater's peak private bytes when the end dialog showed, or 0
  double closing_seconds;  // from OK in the end dialog to the program's end
};
// Starts `exe`, presses the "アップデート" button of its menu titled `menu_title`, answers Yes,
// waits up to `wait_ms` for the end dialog, presses OK and waits for the program to end with exit
// code 0, timing the steps. Nothing when a step failed.
std::optional<TimedUpdate> TimeUpdateThroughTheMenu(const std::string& exe, const std::string& menu_title,
                                                    unsigned wait_ms);
// Waits until a dialog has handled every message posted to it so far and still runs its loop: it
// posts DM_SETDEFID with a control id other than the current default (`id_a` or `id_b`, two
// push buttons of the dialog) and waits until DM_GETDEFID reports it. A dialog that has ended
// answers neither. False and a gtest failure after the timeout.
bool WaitForPostedMessages(HWND dialog, int id_a, int id_b, unsigned timeout_ms = kWaitMs);
// Sets an edit control's text (WM_SETTEXT, bounded wait). False when the program did not answer.
bool SetControlText(HWND dialog, int id, const std::string& text);
// BM_GETCHECK / BM_SETCHECK of a check box; -1 when the program did not answer.
int CheckState(HWND dialog, int id);
bool SetCheckState(HWND dialog, int id, bool checked);

// Progress bars, read across processes by the result value of PBM_GETPOS and PBM_GETRANGE.
// -1 when the program did not answer.
int ProgressPos(HWND bar);
std::pair<int, int> ProgressRange(HWND bar);  // {low, high}

}  // namespace e2e
