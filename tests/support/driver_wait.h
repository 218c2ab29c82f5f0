// End-to-end driver: every wait is bounded. A timeout in milliseconds is scaled by the
// environment variable ZOLMIR_TIMEOUT_SCALE (an integer, default 1) for slow machines, and a
// failed wait adds a gtest failure that lists the visible windows of the process with their
// classes and titles.
#pragma once
#include <windows.h>

namespace e2e {

// Default timeouts, before scaling.
constexpr unsigned kWaitMs = 5000;
constexpr unsigned kExitWaitMs = 10000;
// How often a wait looks again.
constexpr unsigned kPollMs = 20;

// `ms` multiplied by ZOLMIR_TIMEOUT_SCALE.
unsigned Scaled(unsigned ms);

// Polls `condition` until it holds; false and a gtest failure naming `what` after the timeout.
template <typename Condition>
bool WaitUntil(Condition condition, const char* what, unsigned timeout_ms = kWaitMs);

namespace detail {
void ReportTimeout(const char* what, unsigned timeout_ms);
}

template <typename Condition>
bool WaitUntil(Condition condition, const char* what, unsigned timeout_ms) {
  const DWORD limit = Scaled(timeout_ms);
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start >= limit) break;
    Sleep(kPollMs);
  }
  if (condition()) return true;
  detail::ReportTimeout(what, limit);
  return false;
}

}  // namespace e2e
