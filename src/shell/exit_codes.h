// Every exit code the updater ends with, in one place: a launcher reads them, so each keeps its
// value for good. The README holds the same table for the makers.
#pragma once

// A finished run: the update applied, or the menu closed without one.
constexpr int kExitUpdated = 0;
// The interactive program's one failure code: a start-up that cannot go on, a damaged payload,
// Cancel in a start-up Retry/Cancel notice.
constexpr int kFatalExitCode = -1;

// Quiet mode (/S): each way a run can end without a person to ask has its own code.
constexpr int kExitAlreadyRunning = 1;     // another updater of this title runs (or no guard)
constexpr int kExitBadCommandLine = 2;     // an unknown switch, or one without its value
constexpr int kExitStartupUnreadable = 3;  // install.env missing, unreadable or changed
constexpr int kExitPayloadDamaged = 4;     // the payload damaged, or the updater's file unreadable
constexpr int kExitGameNotFound = 10;      // not registered, or the registered folder unusable
constexpr int kExitVersionTooOld = 11;     // the installed version below the update's range
constexpr int kExitAlreadyApplied = 12;    // the installed version above it: already applied
constexpr int kExitFolderRefused = 13;     // a /D folder refused by the rules of SETUP
constexpr int kExitGameLocked = 14;        // another updater is updating this game
constexpr int kExitNoSpace = 20;           // not enough free space on the game's drive
constexpr int kExitFileInUse = 21;         // a game file another program holds
constexpr int kExitWriteFailed = 22;       // a file could not be written
constexpr int kExitAccessDenied = 23;      // a file the player may not write
constexpr int kExitPathTooLong = 24;       // a target path over the system's limit
constexpr int kExitUnexpectedFile = 25;    // a delta's target is no version it knows
constexpr int kExitDirectiveFailed = 30;   // the files placed, an INI or registry write failed
