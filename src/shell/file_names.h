// Names and limits every room shares: the configuration files the updater reads from its work
// folder, the longest path the system takes (the exit codes are in exit_codes.h).
#pragma once
#include <cstddef>

#include "shell/exit_codes.h"

// MAX_PATH: the bytes of the longest path the ANSI calls take, its terminating NUL included.
constexpr size_t kPathSize = 260;
// The longest path itself, in bytes.
constexpr size_t kPathLimit = kPathSize - 1;

// The configuration files of a payload, extracted into the work folder at start-up.
constexpr char kSettingsFileName[] = "install.env";
constexpr char kPictureFileName[] = "insttscr.rct";
