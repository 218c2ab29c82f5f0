// Lifetime of one run: the work folder in the temp path and its removal.
#pragma once

// Records the start folder, creates the work folder "TempGPInstallFolder_%09d" in the temp
// path and makes it the current directory.
void CreateWorkFolder();

// Makes the start folder current, deletes the plain files of the work folder and removes it.
void RemoveWorkFolder();
// Full path of this run's work folder (empty before it is created).
const char* GetWorkFolder();

// Holds the extracted settings file open, without write or delete sharing, until the work folder
// is removed: the sign that this run's folder is in use.
void HoldSettingsFile();

// When the updater runs elevated in a work folder that could not be kept to administrators:
// holds the configuration files against change for the rest of the run and compares them with
// the payload's entries. 0 when they are as extracted (or need no check), -1 otherwise.
int CheckConfigFiles();
