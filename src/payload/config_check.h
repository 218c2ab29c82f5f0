// The configuration files of the work folder, held and compared with the payload's entries.
#pragma once

// Walks the payload's configuration entries again and opens each extracted file in `folder`
// so that no other program can change, replace or delete it for the rest of the run, comparing
// its bytes with the entry's. 0 when every file is as extracted, -1 otherwise.
int HoldConfigFiles(const char* folder);
// Closes what HoldConfigFiles opened, so the work folder can be emptied.
void ReleaseConfigFiles();
