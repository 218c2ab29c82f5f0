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

// True when the updater runs elevated in a work folder that could not be kept to
// administrators: its configuration files must then be held and checked against the payload.
bool WorkFolderNeedsCheck();
// Registers what must be closed (files held in the work folder) before the folder is emptied.
void SetReleaseBeforeRemoval(void (*release)());
