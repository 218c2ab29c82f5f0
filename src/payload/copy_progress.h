// The copy progress window (COPYINGDELUX) shown during a full extraction.
#pragma once
#include <cstdint>
#include <windows.h>

// The controls the extraction sends the file name and the positions to.
struct CopyControls {
  HWND name;
  HWND file_bar;
  HWND total_bar;
};

// Opens the window (closing an earlier one first) with the overall range from the payload
// size, and names its controls; null when it cannot be made.
HWND OpenCopyProgress(uint32_t payload_size, CopyControls* controls);
// The name and the bars take every value at once but paint only through these: Refresh when
// at least 30 ms have passed since the last paint (after each block), Paint at once (the end
// of the walk).
void RefreshCopyProgress();
void PaintCopyProgress();
// Closes the window when one is open.
void CloseCopyProgress();
INT_PTR CALLBACK CopyProgressProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
