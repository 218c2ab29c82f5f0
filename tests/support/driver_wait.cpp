// End-to-end driver: the bounded waits, their scaling and the report of a wait that timed out.
#include "driver_wait.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver_internal.h"
#include "driver_windows.h"

namespace e2e {

namespace detail {

// The pid whose windows a failed wait lists; set by the waits that know it.
DWORD g_reported_pid = 0;

std::string FromEnvironment(const char* name) {
  char buffer[1024];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

void ReportTimeout(const char* what, unsigned timeout_ms) {
  std::string windows = detail::g_reported_pid ? DescribeWindows(detail::g_reported_pid) : std::string();
  ADD_FAILURE() << "timed out after " << timeout_ms << " ms waiting for " << what
                << "\nvisible windows of process " << detail::g_reported_pid << ":\n"
                << (windows.empty() ? std::string("  (none)\n") : windows);
}

}  // namespace detail

unsigned Scaled(unsigned ms) {
  int scale = std::atoi(detail::FromEnvironment("ZOLMIR_TIMEOUT_SCALE").c_str());
  if (scale < 1) scale = 1;
  if (scale > 100) scale = 100;
  return ms * static_cast<unsigned>(scale);
}

}  // namespace e2e
