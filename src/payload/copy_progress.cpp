// The copy progress window COPYINGDELUX shown during a full extraction.
#include "payload/copy_progress.h"

#include <commctrl.h>

#include <cstring>

#include "payload/archive.h"
#include "resource.h"
#include "shell/cp932.h"
#include "shell/services.h"
#include "shell/window_services.h"

namespace {

constexpr LPARAM kInitialRange = MAKELPARAM(0, 1);
// Replay without end, from the first frame to the clip's end.
constexpr WPARAM kPlayForever = static_cast<WPARAM>(-1);
constexpr LPARAM kWholeClip = static_cast<LPARAM>(0xFFFF0000u);

// The extraction sends the name and both positions for every block. Under Wine a progress bar
// that takes a position invalidates and updates itself at once, and a text set is stored by the
// server (round trips each), which costs more than the copy. So while the window is open the
// bars and the name hold what they are sent themselves, answering every read (another program
// reads them from the window) with the value last set, and hand it to the control only when the
// window is painted, at a human rate.
constexpr int kHeldBars[] = {IDC_COPY_FILE_BAR, IDC_COPY_TOTAL_BAR};
constexpr DWORD kPaintIntervalMs = 30;

// A control whose procedure is replaced while the window is open: what it is sent is held, and
// only what is handed over with `passing` set reaches the control's own procedure.
struct Subclassed {
  HWND control;
  WNDPROC procedure;  // the control's own
  bool passing;
};

void Subclass(Subclassed* held, HWND control, WNDPROC procedure) {
  held->control = control;
  held->passing = false;
  held->procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
}

void Unsubclass(Subclassed* held) {
  SetWindowLongPtrA(held->control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(held->procedure));
  held->control = nullptr;
}

LRESULT HandToControl(Subclassed* held, UINT message, WPARAM wparam, LPARAM lparam) {
  held->passing = true;
  const LRESULT result = SendMessageA(held->control, message, wparam, lparam);
  held->passing = false;
  return result;
}

LRESULT CallControl(const Subclassed* held, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallWindowProcA(held->procedure, held->control, message, wparam, lparam);
}

struct HeldBar {
  Subclassed sub;
  int low;
  int high;
  int pos;
};

// The file name text.
struct HeldName {
  Subclassed sub;
  char text[kPathSize];
  bool changed;  // not yet handed to the control
};

HWND g_window = nullptr;
HWND g_animation = nullptr;
DWORD g_last_paint = 0;
HeldBar g_bars[sizeof kHeldBars / sizeof kHeldBars[0]];
HeldName g_name;

HeldBar* HeldBarOf(HWND bar) {
  for (HeldBar& held : g_bars) {
    if (held.sub.control == bar) return &held;
  }
  return nullptr;
}

// The control's own rule: the position always lies within the range.
int WithinRange(const HeldBar* held, int pos) {
  if (pos < held->low) return held->low;
  if (pos > held->high) return held->high;
  return pos;
}

LRESULT OnSetRange(HeldBar* held, LPARAM lparam) {
  LRESULT previous = MAKELONG(held->low, held->high);
  held->low = LOWORD(lparam);
  held->high = HIWORD(lparam);
  held->pos = WithinRange(held, held->pos);
  return previous;
}

LRESULT OnSetPos(HeldBar* held, WPARAM wparam) {
  LRESULT previous = held->pos;
  held->pos = WithinRange(held, static_cast<int>(wparam));
  return previous;
}

LRESULT OnGetRange(const HeldBar* held, WPARAM low, LPARAM lparam) {
  if (PBRANGE* range = reinterpret_cast<PBRANGE*>(lparam)) {
    range->iLow = held->low;
    range->iHigh = held->high;
  }
  return low ? held->low : held->high;
}

LRESULT CALLBACK HeldBarProc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam) {
  HeldBar* held = HeldBarOf(bar);
  if (!held) return DefWindowProcA(bar, message, wparam, lparam);
  if (!held->sub.passing) {
    switch (message) {
      case PBM_SETRANGE: return OnSetRange(held, lparam);
      case PBM_SETPOS: return OnSetPos(held, wparam);
      case PBM_GETPOS: return held->pos;
      case PBM_GETRANGE: return OnGetRange(held, wparam, lparam);
      default: break;
    }
  }
  return CallControl(&held->sub, message, wparam, lparam);
}

LRESULT OnSetText(HeldName* held, LPARAM lparam) {
  CopyText(held->text, sizeof held->text, lparam ? reinterpret_cast<const char*>(lparam) : "");
  held->changed = true;
  return TRUE;
}

LRESULT OnGetText(const HeldName* held, WPARAM size, LPARAM lparam) {
  char* buffer = reinterpret_cast<char*>(lparam);
  if (!buffer || size == 0) return 0;
  CopyText(buffer, size, held->text);
  return static_cast<LRESULT>(strlen(buffer));
}

LRESULT CALLBACK HeldNameProc(HWND name, UINT message, WPARAM wparam, LPARAM lparam) {
  HeldName* held = &g_name;
  if (name != held->sub.control) return DefWindowProcA(name, message, wparam, lparam);
  if (!held->sub.passing) {
    switch (message) {
      case WM_SETTEXT: return OnSetText(held, lparam);
      case WM_GETTEXT: return OnGetText(held, wparam, lparam);
      case WM_GETTEXTLENGTH: return static_cast<LRESULT>(strlen(held->text));
      default: break;
    }
  }
  return CallControl(&held->sub, message, wparam, lparam);
}

void HoldBar(HeldBar* held, HWND bar) {
  held->low = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
  held->high = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
  held->pos = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
  Subclass(&held->sub, bar, HeldBarProc);
}

void HoldName(HeldName* held, HWND name) {
  GetWindowTextA(name, held->text, sizeof held->text);
  held->changed = false;
  Subclass(&held->sub, name, HeldNameProc);
}

// A changed name is handed over with its painting on: the control paints it itself.
void PassToControl(HeldName* held) {
  if (!held->sub.control || !held->changed) return;
  HandToControl(&held->sub, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(held->text));
  held->changed = false;
}

void PassToControl(HeldBar* held) {
  HandToControl(&held->sub, PBM_SETRANGE, 0, MAKELPARAM(held->low, held->high));
  HandToControl(&held->sub, PBM_SETPOS, static_cast<WPARAM>(held->pos), 0);
}

void ReleaseControls() {
  for (HeldBar& held : g_bars) {
    if (!held.sub.control) continue;
    PassToControl(&held);
    Unsubclass(&held.sub);
  }
  if (!g_name.sub.control) return;
  PassToControl(&g_name);
  Unsubclass(&g_name.sub);
}

void PaintControls() {
  for (HeldBar& held : g_bars) {
    if (held.sub.control) PassToControl(&held);
  }
  PassToControl(&g_name);
  g_last_paint = GetTickCount();
}

INT_PTR OnInitDialog(HWND dialog) {
  CenterWindow(dialog);
  SendDlgItemMessageA(dialog, IDC_COPY_FILE_NAME, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
  SendDlgItemMessageA(dialog, IDC_COPY_FILE_BAR, PBM_SETRANGE, 0, kInitialRange);
  SendDlgItemMessageA(dialog, IDC_COPY_FILE_BAR, PBM_SETPOS, 0, 0);
  SendDlgItemMessageA(dialog, IDC_COPY_TOTAL_BAR, PBM_SETRANGE, 0, kInitialRange);
  SendDlgItemMessageA(dialog, IDC_COPY_TOTAL_BAR, PBM_SETPOS, 0, 0);
  g_animation = GetDlgItem(dialog, IDC_COPY_ANIMATION);
  SendMessageA(g_animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>("AVI_FILECOPY"));
  SendMessageA(g_animation, ACM_PLAY, kPlayForever, kWholeClip);
  ShowWindow(g_animation, SW_SHOW);
  return TRUE;
}

INT_PTR OnCommand(WPARAM wparam) {
  // Cancel only freezes the animation: the copy itself always runs to its end.
  if (wparam == IDCANCEL) SendMessageA(g_animation, ACM_STOP, 0, 0);
  return FALSE;
}

}  // namespace

HWND OpenCopyProgress(uint32_t payload_size, CopyControls* controls) {
  CloseCopyProgress();
  // The bar and animation classes live in the common controls, which must be loaded first.
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS};
  InitCommonControlsEx(&classes);
  g_window = CreateDialogParamA(GetDialogInstance(), "COPYINGDELUX", GetMainWindow(),
                                CopyProgressProc, 0);
  if (!g_window) return nullptr;
  PumpMessages();
  uint32_t range = ProgressUnits(payload_size);
  if (range < 1) range = 1;
  for (size_t i = 0; i < sizeof kHeldBars / sizeof kHeldBars[0]; ++i) {
    HoldBar(&g_bars[i], GetDlgItem(g_window, kHeldBars[i]));
  }
  HoldName(&g_name, GetDlgItem(g_window, IDC_COPY_FILE_NAME));
  SendDlgItemMessageA(g_window, IDC_COPY_TOTAL_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, range));
  SendDlgItemMessageA(g_window, IDC_COPY_TOTAL_BAR, PBM_SETPOS, 0, 0);
  PaintControls();
  PumpMessages();
  controls->name = g_name.sub.control;
  controls->file_bar = GetDlgItem(g_window, IDC_COPY_FILE_BAR);
  controls->total_bar = GetDlgItem(g_window, IDC_COPY_TOTAL_BAR);
  return g_window;
}

void RefreshCopyProgress() {
  if (g_window && GetTickCount() - g_last_paint >= kPaintIntervalMs) PaintControls();
}

void PaintCopyProgress() {
  if (g_window) PaintControls();
}

void CloseCopyProgress() {
  if (!g_window) return;
  ReleaseControls();
  DestroyWindow(g_window);
  g_window = nullptr;
  PumpMessages();
}

INT_PTR CALLBACK CopyProgressProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      return OnCommand(wparam);
    default:
      return FALSE;
  }
}
