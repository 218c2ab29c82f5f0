// The updater's own file as an archive source, for the Windows side of the payload room.
#pragma once
#include <cstdint>
#include <cstdio>

#include "payload/archive.h"

struct PayloadFile {
  FILE* file;
  FileSource stream;
  ArchiveSource source;  // from the first entry header up to the trailer
  uint32_t size;         // every byte from the first entry to the trailer
};

// Opens the running updater's file at its archive (found before a signature's certificate
// table when the updater is signed); false when the file cannot be opened or read.
bool OpenPayloadFile(PayloadFile* payload);
void ClosePayloadFile(PayloadFile* payload);
