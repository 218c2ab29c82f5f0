// The payload archive carried after the updater's own image: finding it and extracting it.
#pragma once

#include "payload/extract_core.h"

// Extracts into `folder`. ConfigOnly: the configuration files only. Full: all or nothing, after
// finishing a commit an earlier run left there: every header checked, free space and the files
// to replace checked, every file staged behind the copy progress window, then committed. 0 when
// done; -1 when the update was called off after its notice, the folder as it was. Damage ends the
// process with -1.
int ExtractPayload(const char* folder, ExtractMode mode);
