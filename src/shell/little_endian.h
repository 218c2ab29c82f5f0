// Little-endian fields of the binary formats (archive entries, RCT headers and runs).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Reads two bytes, the first as the low byte: the bytes 0x34 0x12 give 0x1234. The caller must
// make sure both bytes exist.
inline uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before it is shifted, so p[3] << 24 cannot overflow a signed
// int.
inline uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
// Writes the lowest byte first, at p[0].
inline void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Adds the two bytes PutU16 produces to the end of `out`.
inline void AppendU16(std::vector<uint8_t>* out, uint16_t v) {
  unsigned char field[2];
  PutU16(field, v);
  out->insert(out->end(), field, field + sizeof field);
}
inline void AppendU32(std::vector<uint8_t>* out, uint32_t v) {
  unsigned char field[4];
  PutU32(field, v);
  out->insert(out->end(), field, field + sizeof field);
}
