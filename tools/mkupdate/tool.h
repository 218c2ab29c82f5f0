// What the commands of mkupdate share: exit codes, messages and the command entry points.
#pragma once
#include <string>

#include "console.h"

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// One entry point per command; argv[0] is the command's name.
int RunPack(int argc, char** argv);
int RunCheck(int argc, char** argv);
int RunList(int argc, char** argv);
int RunVerify(int argc, char** argv);
int RunExtract(int argc, char** argv);
int RunPicture(int argc, char** argv);
int RunInit(int argc, char** argv);
int RunDiff(int argc, char** argv);
// mkupdate DIR: checks the folder and packs it beside itself as DIR_Update.exe.
int RunDroppedFolder(const std::string& folder);
