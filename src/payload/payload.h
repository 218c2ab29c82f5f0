// The payload archive carried after the updater's own image: finding it and extracting it.
#pragma once
#include <cstdint>
#include <cstdio>

enum class ExtractMode { Full = 0, ConfigOnly = 1 };

// Opens the updater's own file at the archive's first byte and records the payload size;
// null when the file cannot be opened.
FILE* OpenPayload();
// Payload size recorded by the last OpenPayload: every byte from the first entry to the trailer.
uint32_t GetPayloadSize();
// Extracts into `folder`. ConfigOnly: the configuration files only. Full: all or nothing, after
// finishing a commit an earlier run left there: every header checked, free space and the files
// to replace checked, every file staged behind the copy progress window, then committed. 0 when
// done; -1 when the update was called off after its notice, the folder as it was. Damage ends the
// process with -1.
int ExtractPayload(const char* folder, ExtractMode mode);
