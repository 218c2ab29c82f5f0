// End-to-end driver, inside only: what more than one of the driver's files uses.
#pragma once
#include <windows.h>

#include <string>

namespace e2e {
namespace detail {

// The pid whose windows a failed wait lists; set by the waits that know it.
extern DWORD g_reported_pid;

// The environment variable's value; empty when it is not set or too long.
std::string FromEnvironment(const char* name);
// The path without trailing backslashes, a drive's root ("C:\\") excepted.
std::string StripBackslash(std::string path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace detail
}  // namespace e2e
