// The updater stub that travels with mkupdate: found beside the tool's own executable, and the
// version that each of the two carries.
#pragma once
#include <string>

#include "files.h"

// The file name of the bare updater stub, beside mkupdate and in a build folder.
constexpr char kStubFileName[] = "Updata.exe";

// This mkupdate's version (the project version it was built with).
const char* ToolVersion();

// Where the stub of this mkupdate lies: Updata.exe in the folder of the running executable.
// Empty when that folder cannot be found.
fs::path StubBesideTool();

// The ProductVersion string of the version resource in `bytes` (a Windows program), in ASCII;
// empty when it carries none that can be read.
std::string StubVersion(const std::string& bytes);

// mkupdate --version: the tool's version and the version of the stub beside it.
int RunVersion();
