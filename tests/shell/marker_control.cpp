// A plain program that imports winmm, version and comctl32 the ordinary way: the control that
// shows a planted DLL beside a program is really loaded under the test's DLL overrides.
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>

int main() {
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&classes);
  DWORD handle = 0;
  return static_cast<int>((timeGetTime() + GetFileVersionInfoSizeA("x", &handle)) & 1);
}
