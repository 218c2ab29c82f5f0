// The folder lock's name: a hash of the folder folded the way the file system compares names.
#include "payload/folder_lock_name.h"

#include <cstdint>
#include <cstring>

#include "shell/cp932.h"

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr char kHexDigits[] = "0123456789ABCDEF";

uint64_t Mix(uint64_t hash, unsigned char byte) { return (hash ^ byte) * kFnvPrime; }

// Single-byte letters compare without case and both separators alike; a double-byte
// character's trail byte is kept as it is (83 61 and 83 41 are different characters).
unsigned char Folded(unsigned char byte) {
  if (byte == '/') return '\\';
  if (byte >= 'a' && byte <= 'z') return static_cast<unsigned char>(byte - 'a' + 'A');
  return byte;
}

}  // namespace

bool MakeFolderLockName(char* name, size_t size, const char* folder) {
  if (size < kFolderLockNameSize) return false;
  size_t length = strlen(folder);
  // Trailing separators name the same folder (a lone drive root keeps nothing of them either).
  while (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/') &&
         (length < 2 || !IsLeadByte(static_cast<unsigned char>(folder[length - 2])))) {
    --length;
  }
  uint64_t hash = kFnvOffset;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(folder[i]);
    if (IsLeadByte(byte) && i + 1 < length) {
      hash = Mix(Mix(hash, byte), static_cast<unsigned char>(folder[i + 1]));
      ++i;
    } else {
      hash = Mix(hash, Folded(byte));
    }
  }
  memcpy(name, kFolderLockPrefix, sizeof kFolderLockPrefix - 1);
  char* digits = name + sizeof kFolderLockPrefix - 1;
  for (int i = 0; i < 16; ++i) digits[i] = kHexDigits[(hash >> (60 - 4 * i)) & 0xF];
  digits[16] = '\0';
  return true;
}
