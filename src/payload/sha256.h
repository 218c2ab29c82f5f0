// SHA-256 (FIPS 180-4), streaming: the one implementation the updater and the makers' tool share.
// The updater runs on systems whose CryptoAPI has no SHA-256, so it carries its own; processors
// with the SHA extensions use them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Size = 32;       // digest bytes
constexpr size_t kSha256BlockSize = 64;  // message block bytes

struct Sha256 {
  uint32_t state[8];
  uint64_t length;                      // message bytes hashed so far
  unsigned char block[kSha256BlockSize];
  size_t used;                          // bytes of `block` filled
};

void Sha256Init(Sha256* hash);
void Sha256Update(Sha256* hash, const void* data, size_t size);
// Writes the digest; the state must be initialised again before further use.
void Sha256Final(Sha256* hash, unsigned char digest[kSha256Size]);

// The digest of `size` bytes at once.
void Sha256Digest(const void* data, size_t size, unsigned char digest[kSha256Size]);

// Whether the processor's SHA extensions do the work (x86 processors that have them), and, for
// the tests and benchmarks, a switch to the portable code and back.
bool Sha256UsesExtensions();
void Sha256UsePortable(bool portable);

// 64 lower-case hex digits and a NUL into `text` (at least 65 bytes).
void FormatSha256(const unsigned char digest[kSha256Size], char* text);
