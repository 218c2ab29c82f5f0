// SHA-256 over 64-byte blocks: a portable compression, and on x86 processors that have them the
// SHA extensions, chosen once at run time (an update hashes every byte of a large file twice).
#include "payload/sha256.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only on x86 builds; it is what brings in CompressWithExtensions and HasShaExtensions, so
// other targets only ever have CompressPortable to choose.
#define ZOLMIR_SHA_EXTENSIONS 1
#endif

namespace {

// One constant per round: Compress reads kRound[i] in round i, and the extension path loads four
// at a time from kRound + 4 * step, so the order must stay as the rounds use it.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The starting state, copied by Sha256Init into every new hash.
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Every call here passes n between 2 and 25, so neither shift is by 32, which would be undefined
// for a 32-bit value.
inline uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(uint32_t* state, const unsigned char* block) {
  uint32_t w[64];
  // Each word is read big-endian: the bytes 01 02 03 04 give 0x01020304, whatever the host's byte
  // order.
  for (int i = 0; i < 16; ++i) {
    w[i] = (static_cast<uint32_t>(block[4 * i]) << 24) | (static_cast<uint32_t>(block[4 * i + 1]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 8) | static_cast<uint32_t>(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's rounds are added to the state it began with, so the state carries every block
  // before it into the next.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void CompressPortable(uint32_t* state, const unsigned char* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += kSha256BlockSize) Compress(state, data);
}

#ifdef ZOLMIR_SHA_EXTENSIONS
// Four rounds a step: the message words of the step (`words`, in order) plus their constants.
// force_align_arg_pointer: a 32-bit Windows thread's stack is only 4-byte aligned.
__attribute__((target("sha,sse4.1"), force_align_arg_pointer)) void CompressWithExtensions(
    uint32_t* state, const unsigned char* data, size_t blocks) {
  // A pshufb mask applied to each 16 loaded bytes so that the words come out as Compress's
  // big-endian reads make them.
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The state as the instructions hold it: ABEF and CDGH.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += kSha256BlockSize) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i words[4];
    // Sixteen steps of four rounds. `words` is a ring of the last sixteen message words: step & 3
    // is the slot that is overwritten, and the other three slots hold the words of the three steps
    // before it.
    for (int step = 0; step < 16; ++step) {
      __m128i& w = words[step & 3];
      if (step < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * step)), byte_order);
      } else {
        // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four at a time.
        const __m128i& previous = words[(step + 3) & 3];
        const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w, words[(step + 1) & 3]),
                                          _mm_alignr_epi8(previous, words[(step + 2) & 3], 4));
        w = _mm_sha256msg2_epu32(sum, previous);
      }
      __m128i message = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * step)));
      // Each sha256rnds2 does two rounds with the low two words of `message`; the 0x0E shuffle
      // moves the high two words down for the second pair of rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    // The same feed-forward as in Compress, against the copies taken before the block.
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Either cpuid leaf missing means portable. SSSE3 is needed for the byte shuffle and SSE4.1 for
  // the blends, besides the SHA flag itself.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}
#endif

using CompressFunction = void (*)(uint32_t*, const unsigned char*, size_t);

CompressFunction Chosen(bool portable) {
#ifdef ZOLMIR_SHA_EXTENSIONS
  // The processor is asked once per process; `portable` only decides whether its answer is used.
  static const bool extensions = HasShaExtensions();
  if (extensions && !portable) return CompressWithExtensions;
#endif
  (void)portable;
  return CompressPortable;
}

// Chosen at the first use rather than while statics are made: other files' statics may hash.
void CompressFirst(uint32_t* state, const unsigned char* data, size_t blocks);
// The pointer starts at CompressFirst. The first hash through it makes the choice and stores it,
// so later calls go straight to the chosen function.
std::atomic<CompressFunction> g_compress{CompressFirst};

CompressFunction Current() {
  CompressFunction compress = g_compress.load(std::memory_order_relaxed);
  if (compress != CompressFirst) return compress;
  // The function-local static makes the choice once even when threads race here; every racer then
  // stores the same pointer. If Sha256UsePortable ran first, g_compress is no longer
  // CompressFirst, so its setting is returned above and kept.
  static const CompressFunction chosen = Chosen(false);
  g_compress.store(chosen, std::memory_order_relaxed);
  return chosen;
}

void CompressFirst(uint32_t* state, const unsigned char* data, size_t blocks) { Current()(state, data, blocks); }

void CompressBlocks(uint32_t* state, const unsigned char* data, size_t blocks) {
  g_compress.load(std::memory_order_relaxed)(state, data, blocks);
}

}  // namespace

// Goes through Current so that the answer is the same whether or not anything has been hashed yet.
bool Sha256UsesExtensions() { return Current() != CompressPortable; }

void Sha256UsePortable(bool portable) { g_compress.store(Chosen(portable), std::memory_order_relaxed); }

void Sha256Init(Sha256* hash) {
  memcpy(hash->state, kInitial, sizeof kInitial);
  hash->length = 0;
  hash->used = 0;
}

// Example: with used 60 and size 10, take is 4, which fills and compresses the buffered block; no
// whole blocks follow, and the last 6 bytes are kept with used set to 6.
void Sha256Update(Sha256* hash, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  hash->length += size;
  if (hash->used > 0) {
    size_t take = kSha256BlockSize - hash->used;
    if (take > size) take = size;
    memcpy(hash->block + hash->used, bytes, take);
    hash->used += take;
    bytes += take;
    size -= take;
    if (hash->used < kSha256BlockSize) return;
    CompressBlocks(hash->state, hash->block, 1);
    hash->used = 0;
  }
  // Whole blocks are hashed straight from the caller's memory without copying; only a partial tail
  // is buffered.
  const size_t blocks = size / kSha256BlockSize;
  if (blocks > 0) CompressBlocks(hash->state, bytes, blocks);
  bytes += blocks * kSha256BlockSize;
  size -= blocks * kSha256BlockSize;
  if (size > 0) memcpy(hash->block, bytes, size);
  hash->used = size;
}

void Sha256Final(Sha256* hash, unsigned char digest[kSha256Size]) {
  // The length is in bytes, and it is counted in bits only here.
  const uint64_t bits = hash->length * 8;
  hash->block[hash->used++] = 0x80;
  // After the 0x80 byte, the last 8 bytes of the block must be free for the length. With used at
  // 55 it becomes 56 and fits; with used at 56 it becomes 57, which forces an extra zero-filled
  // block.
  if (hash->used > kSha256BlockSize - 8) {
    memset(hash->block + hash->used, 0, kSha256BlockSize - hash->used);
    CompressBlocks(hash->state, hash->block, 1);
    hash->used = 0;
  }
  memset(hash->block + hash->used, 0, kSha256BlockSize - 8 - hash->used);
  // The bit count goes into the last 8 bytes, most significant byte first.
  for (int i = 0; i < 8; ++i) hash->block[kSha256BlockSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  CompressBlocks(hash->state, hash->block, 1);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(hash->state[i] >> (24 - 8 * j));
  }
  // Only `used` is reset; state and length still hold this message, which is why Sha256Init must
  // run again before reuse.
  hash->used = 0;
}

void Sha256Digest(const void* data, size_t size, unsigned char digest[kSha256Size]) {
  Sha256 hash;
  Sha256Init(&hash);
  Sha256Update(&hash, data, size);
  Sha256Final(&hash, digest);
}

// Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
void FormatSha256(const unsigned char digest[kSha256Size], char* text) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kSha256Size; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  text[2 * kSha256Size] = '\0';
}
