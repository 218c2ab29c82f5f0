// The payload archive carried after the updater's own image: finding it and extracting it.
#pragma once

#include "payload/extract_core.h"
#include "payload/install.h"

// Extracts into `folder`. ConfigOnly: the configuration files only. Full: all or nothing, after
// finishing a commit an earlier run left there: every header checked, free space and the files
// to replace checked, every file staged behind the copy progress window, then committed. Done,
// or why not: a Full update called off after its notice leaves the folder as it was; a fatal
// result (IsFatal, and anything but Done in ConfigOnly) has shown nothing yet, and the caller
// ends the process after TellPayloadDamaged.
PayloadResult ExtractPayload(const char* folder, ExtractMode mode);

// Finishes the commit an earlier run left in `folder` as soon as the folder is known, before the
// player is asked about the new update, with its notice. false when it could not be finished
// and the player called the update off at the in-use notice.
bool FinishEarlierUpdate(const char* folder);

// The one notice of a payload that cannot be used, with the copy progress window closed first.
void TellPayloadDamaged();
