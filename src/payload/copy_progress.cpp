// The copy progress window COPYINGDELUX shown during a full extraction.
#include "payload/copy_progress.h"

#include <commctrl.h>

#include "payload/archive.h"
#include "resource.h"
#include "shell/services.h"
#include "shell/window_services.h"

namespace {

constexpr LPARAM kInitialRange = MAKELPARAM(0, 1);
// Replay without end, from the first frame to the clip's end.
constexpr WPARAM kPlayForever = static_cast<WPARAM>(-1);
constexpr LPARAM kWholeClip = static_cast<LPARAM>(0xFFFF0000u);

// The extraction sends the name and both positions for every block; each control repainting
// itself on every message costs more than the copy under Wine. These controls keep taking
// every value while their own painting is off, and are painted together at a human rate.
constexpr int kThrottledControls[] = {IDC_COPY_FILE_NAME, IDC_COPY_FILE_BAR, IDC_COPY_TOTAL_BAR};
constexpr DWORD kPaintIntervalMs = 30;

HWND g_window = nullptr;
HWND g_animation = nullptr;
DWORD g_last_paint = 0;

void SetControlsRedraw(BOOL redraw) {
  for (int id : kThrottledControls) {
    SendDlgItemMessageA(g_window, id, WM_SETREDRAW, redraw, 0);
  }
}

void PaintControls() {
  SetControlsRedraw(TRUE);
  for (int id : kThrottledControls) {
    RedrawWindow(GetDlgItem(g_window, id), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  SetControlsRedraw(FALSE);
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

HWND OpenCopyProgress(uint32_t payload_size) {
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
  SetControlsRedraw(FALSE);
  SendDlgItemMessageA(g_window, IDC_COPY_TOTAL_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, range));
  SendDlgItemMessageA(g_window, IDC_COPY_TOTAL_BAR, PBM_SETPOS, 0, 0);
  PaintControls();
  PumpMessages();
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
