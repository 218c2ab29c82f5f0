// Where the archive lies in an updater file: the trailer at the end, or, in a signed updater,
// just before the certificate table that signing appends.
//
//   unsigned:  image | archive ... 00 00 00 00 | u32 archive offset |<- end of file
//   signed:    image | archive ... 00 00 00 00 | u32 archive offset | 0-7 zero bytes | certificate table |<- end
//
// Signing pads the file to a multiple of 8 bytes and appends the certificate table; the PE
// header's security directory (data directory entry 4) then holds the table's file offset and
// size. The signature's hash covers everything before the table, the archive included.
//
// PE fields read (little-endian): "MZ" at 0, u32 at 0x3C = offset of "PE\0\0"; after it the
// COFF header (u16 section count at +2, u16 optional header size at +16) and the optional
// header (u16 magic 0x10B or 0x20B; u32 directory count at +92 / +108; directories of 8 bytes
// from +96 / +112); section headers of 40 bytes follow the optional header (u32 raw size at
// +16, u32 raw offset at +20).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ArchiveBounds {
  uint64_t start;     // the trailer's archive offset: the first entry header
  uint64_t end;       // the trailer's own offset: one past the archive's last byte
  bool signed_file;   // the trailer was found before a certificate table
};

// Reads exactly `size` bytes at `offset`; false when it cannot.
using ReadAtFunction = bool (*)(void* context, uint64_t offset, void* buffer, size_t size);

// The PE header fields the trailer rule and the makers' stub check read.
struct PeLayout {
  uint16_t machine;
  uint16_t magic;              // 0x10B PE32, 0x20B PE32+; directories are read only for these
  uint16_t optional_size;
  uint16_t subsystem;          // 0 when the optional header is too short to hold it
  uint32_t symbol_table;       // the COFF symbol table's offset and count, 0 when none
  uint32_t symbol_count;
  uint64_t image_end;          // one past the section table and the last section's raw data
  uint32_t certificate_table;  // the security directory: file offset and size, 0 when none
  uint32_t certificate_size;
};

// false when the bytes are no PE image: no "MZ", no "PE\0\0", or a COFF header, optional
// header or section table (at most 96 sections) that runs past the end of the file.
bool ReadPeLayout(uint64_t file_size, ReadAtFunction read_at, void* context, PeLayout* layout);

// The trailer of a file of `file_size` bytes. When the PE header names a certificate table that
// ends at the end of the file, the trailer is sought before it, behind at most 7 zero bytes of
// padding: the candidate taken is the first whose archive offset lies at or after the end of
// the image's sections and whose archive closes with the end marker's zero bytes. Otherwise
// (no table, a table elsewhere, a header that makes no sense, no candidate that fits) the
// trailer is the last four bytes. Every offset read from the file is bounded by its size.
// false when the file is too small for a trailer or its bytes cannot be read. `start` may lie
// beyond `end`: such a trailer points past itself and the archive is empty.
bool FindArchiveBounds(uint64_t file_size, ReadAtFunction read_at, void* context,
                       ArchiveBounds* bounds);

// The same over an open file (its position is left anywhere).
bool FindArchiveBoundsInFile(FILE* file, ArchiveBounds* bounds);

// A ReadAtFunction over an open file, the FILE* as its context.
bool ReadFileAt(void* context, uint64_t offset, void* buffer, size_t size);

// Bytes from the first entry header to the trailer; 0 when the trailer points past itself.
inline uint64_t ArchiveSpan(const ArchiveBounds& bounds) {
  return bounds.start <= bounds.end ? bounds.end - bounds.start : 0;
}
