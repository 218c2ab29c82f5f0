// Delta entries: made and applied over a table of old and new files, damaged deltas as tiny byte
// strings, the header's checks, and the applier's memory and progress.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "payload/delta.h"
#include "payload/delta_maker.h"

namespace {

// Seeded generator, so each seed gives the same bytes on every run.
std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() >> 7);
  return bytes;
}

// Refers to the string's bytes without copying them, so the string must outlive the view.
DeltaBytes View(const std::string& s) {
  return DeltaBytes{reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// `threads` is handed to the maker, and a null `stats` is replaced by a local that is thrown away.
DeltaBaseStream MakeBase(const std::string& old_file, const std::string& new_file, int threads,
                         DeltaStreamStats* stats = nullptr) {
  DeltaBaseStream base;
  base.size = old_file.size();
  Sha256Digest(old_file.data(), old_file.size(), base.hash);
  DeltaStreamStats ignored;
  EXPECT_TRUE(MakeDeltaStream(View(old_file), View(new_file), 9, threads, &base.stream, stats ? stats : &ignored));
  return base;
}

// Every base in `bases` goes into one entry, which shares a single new size and hash.
std::string Data(const std::vector<DeltaBaseStream>& bases, const std::string& new_file) {
  unsigned char hash[kSha256Size];
  Sha256Digest(new_file.data(), new_file.size(), hash);
  std::vector<unsigned char> data;
  EXPECT_TRUE(BuildDeltaData(bases, new_file.size(), hash, &data));
  return std::string(data.begin(), data.end());
}

// Hooks over memory: the base a string, the output appended to a string, allocations counted.
struct Applier {
  // Set by Apply before any hook runs; read_base serves its bytes.
  const std::string* base = nullptr;
  std::string output;
  // `release` never subtracts, so `allocated` is the running total of all allocations.
  // `most_allocated` therefore always equals it, an upper bound on the peak.
  size_t allocated = 0;
  size_t most_allocated = 0;
  // The `built` count passed to each progress call, in call order.
  std::vector<uint64_t> built;
  // Every hook receives `this` as its context, so the hooks act on this object's fields.
  DeltaHooks hooks;

  Applier() {
    hooks.context = this;
    hooks.alloc = [](void* c, size_t size) -> void* {
      Applier* a = static_cast<Applier*>(c);
      a->allocated += size;
      a->most_allocated = std::max(a->most_allocated, a->allocated);
      return malloc(size);
    };
    hooks.release = [](void*, void* block) { free(block); };
    hooks.read_base = [](void* c, uint64_t offset, void* buffer, size_t size) -> int {
      const std::string* base = static_cast<Applier*>(c)->base;
      if (offset > base->size() || size > base->size() - offset) return -1;
      memcpy(buffer, base->data() + offset, size);
      return 0;
    };
    hooks.write_output = [](void* c, const void* data, size_t size) -> size_t {
      static_cast<Applier*>(c)->output.append(static_cast<const char*>(data), size);
      return size;
    };
    // Only the built count is kept; the third argument is ignored.
    hooks.progress = [](void* c, uint64_t built, uint64_t) { static_cast<Applier*>(c)->built.push_back(built); };
  }

  // Reads the header of `data` and applies the base that matches `old_file`.
  DeltaStatus Apply(const std::string& data, const std::string& old_file, size_t* consumed = nullptr) {
    base = &old_file;
    MemorySource memory;
    ArchiveSource source = MakeMemorySource(&memory, data.data(), data.size());
    DeltaHeader header;
    // The data's length serves as the stored size, so a trailing byte or a missing byte shows as a
    // header mismatch.
    DeltaStatus status = ReadDeltaHeader(&source, data.size(), &header);
    if (status != DeltaStatus::Done) return status;
    unsigned char hash[kSha256Size];
    Sha256Digest(old_file.data(), old_file.size(), hash);
    // A base is chosen by size and hash together. With none matching, BaseFailed comes back before
    // the streams are read.
    int index = FindDeltaBase(&header, old_file.size(), hash);
    if (index < 0) return DeltaStatus::BaseFailed;
    status = ApplyDelta(&source, &header, static_cast<uint32_t>(index), &hooks);
    // Filled in after ApplyDelta whatever it returned, so tests can check where reading stopped
    // even on failure.
    if (consumed) *consumed = memory.position;
    return status;
  }
};

// ---- old and new files made into deltas and applied

struct PairCase {
  const char* label;
  std::string old_file;
  std::string new_file;
  // Upper bound in bytes for the whole entry data, headers included.
  size_t most_delta;  // the delta may be at most this size
};
// Lets gtest print a row by its label instead of its large strings.
void PrintTo(const PairCase& row, std::ostream* out) { *out << row.label; }

const std::string& Base() {
  // Built once and shared by every row. It holds 9437307 bytes, a 123-byte tail past nine pieces
  // of 1 MiB.
  static const std::string base = Random(9 * 1048576 + 123, 1);  // over two scan segments
  return base;
}

std::string Scattered() {
  std::string changed = Base();
  // `at` runs over 5000 + 700000k for k from 0 to 13, so there are 14 positions up to 9105000.
  // Since 5000 and 700000 are multiples of 2500, `at % 2500` is 0 and each replacement is one byte
  // long. The length never changes.
  for (size_t at = 5000; at + 3000 < changed.size(); at += 700000) {
    std::string fresh = Random(1 + at % 2500, static_cast<unsigned>(at));
    changed.replace(at, fresh.size(), fresh);
  }
  return changed;
}

std::string Shuffled() {
  const size_t piece = 1048576;
  std::string shuffled;
  // Reorders the nine 1 MiB pieces and keeps the 123-byte tail last, so the length equals Base's.
  for (size_t i : {5u, 0u, 8u, 2u, 7u, 1u, 3u, 6u, 4u}) shuffled += Base().substr(i * piece, piece);
  return shuffled + Base().substr(9 * piece);
}

class DeltaPairs : public testing::TestWithParam<PairCase> {};

TEST_P(DeltaPairs, ApplyingGivesTheNewBytesExactly) {
  const PairCase& c = GetParam();
  // Three threads are used here; the next test shows the thread count does not change the stream.
  std::string data = Data({MakeBase(c.old_file, c.new_file, 3)}, c.new_file);
  Applier applier;
  size_t consumed = 0;
  ASSERT_EQ(applier.Apply(data, c.old_file, &consumed), DeltaStatus::Done);
  EXPECT_TRUE(applier.output == c.new_file) << "sizes " << applier.output.size() << " and " << c.new_file.size();
  // The applier reads the entry to its last byte and no further.
  EXPECT_EQ(consumed, data.size()) << "the source ends after the delta";
  EXPECT_LE(data.size(), c.most_delta);
  // The counted allocations plus the allowance for zlib's state must fit the applier's memory
  // limit.
  EXPECT_LE(applier.most_allocated + kZlibStateAllowance, kDeltaApplyMemoryLimit);
  // Skipped for an empty new file, where `built` may hold no call and `back()` would be invalid.
  if (!c.new_file.empty()) {
    EXPECT_EQ(applier.built.back(), c.new_file.size());
  }
}

// The same bytes whatever the number of threads.
TEST_P(DeltaPairs, SameDeltaForAnyNumberOfThreads) {
  const PairCase& c = GetParam();
  // Compares only the streams made with 1 and 4 threads; the headers around them are not built.
  EXPECT_TRUE(MakeBase(c.old_file, c.new_file, 1).stream == MakeBase(c.old_file, c.new_file, 4).stream);
}

// Limits are sized to the change. For example, "appended" adds 5000 bytes and allows 5300, while
// "deletion" drops 300000 bytes at offset 4000000 and allows only 300.
INSTANTIATE_TEST_SUITE_P(
    Table, DeltaPairs,
    testing::Values(
        PairCase{"identical", Base(), Base(), 200},
        PairCase{"appended", Base(), Base() + Random(5000, 2), 5300},
        PairCase{"prepended", Base(), Random(5000, 3) + Base(), 5300},
        PairCase{"scattered changes", Base(), Scattered(), 20000},
        PairCase{"insertion near the start", Base(), Base().substr(0, 777) + Random(300000, 4) + Base().substr(777),
                 302000},
        PairCase{"deletion", Base(), Base().substr(0, 4000000) + Base().substr(4300000), 300},
        PairCase{"shuffled blocks", Base(), Shuffled(), 400},
        PairCase{"empty old", "", Random(70000, 5), 71000},
        PairCase{"empty new", Base(), "", 100},
        PairCase{"both empty", "", "", 100},
        PairCase{"old larger than new", Base(), Base().substr(3000000, 2000000), 200},
        PairCase{"old shorter than a block", "abc", "abcabcabc", 120},
        PairCase{"compressible text", std::string(300000, 'x') + "tail", std::string(200000, 'x') + "new tail", 200}),
    [](const testing::TestParamInfo<PairCase>& info) {
      // gtest parameter names may hold only letters, digits and underscores, so each other
      // character becomes '_'.
      std::string name = info.param.label;
      for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Several bases in one entry: each one rebuilds the new file, and a file that is none of them
// has no base.
TEST(Delta, EachBaseOfAnEntryRebuildsTheNewFile) {
  // `second` is 3001000 bytes and `latest` is 2999997: 10 bytes at 1500000 are replaced by the
  // 7-byte "changed".
  std::string first = Base().substr(0, 3000000);
  std::string second = Random(2000, 7) + first.substr(1000);
  std::string latest = first.substr(0, 1500000) + "changed" + first.substr(1500010);
  std::string data = Data({MakeBase(first, latest, 2), MakeBase(second, latest, 2)}, latest);
  for (const std::string* old_file : {&first, &second}) {
    Applier applier;
    ASSERT_EQ(applier.Apply(data, *old_file), DeltaStatus::Done);
    EXPECT_TRUE(applier.output == latest);
  }
  std::string modified = first;
  // A one-bit change keeps the size but not the hash, so no base matches.
  modified[10] ^= 1;
  Applier applier;
  EXPECT_EQ(applier.Apply(data, modified), DeltaStatus::BaseFailed);

  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, data.data(), data.size());
  DeltaHeader header;
  ASSERT_EQ(ReadDeltaHeader(&source, data.size(), &header), DeltaStatus::Done);
  EXPECT_EQ(header.base_count, 2u);
  // Checking walks both streams without a base file and still ends at the data's last byte.
  EXPECT_EQ(CheckDeltaStreams(&source, &header, &applier.hooks), DeltaStatus::Done);
  EXPECT_EQ(memory.position, data.size());
}

// ---- damaged deltas: one base and its operations, as tiny byte strings

enum class Spoil { kNone, kCutStream, kBadAdler, kTrailingByte };

struct DamageCase {
  const char* label;
  std::string base;
  std::string new_file;  // gives the header's new size and hash
  std::string ops;       // the inflated operation stream
  Spoil spoil;
  // Status expected when the stream is applied to `base`.
  DeltaStatus expected;        // applying
  DeltaStatus expected_check;  // checking the structure only
};
void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.label; }

// Builds a real zlib stream from hand-written operations. The compress2 result is not checked.
std::string Deflated(const std::string& ops) {
  uLongf size = compressBound(static_cast<uLong>(ops.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(ops.data()),
            static_cast<uLong>(ops.size()), 9);
  out.resize(size);
  return out;
}

// The base record carries the real base's size and hash, so the base always matches. Any failure
// then comes from the operations or the spoiled stream.
std::string DamagedData(const DamageCase& c) {
  DeltaBaseStream base;
  base.size = c.base.size();
  Sha256Digest(c.base.data(), c.base.size(), base.hash);
  std::string stream = Deflated(c.ops);
  // The last four bytes of a zlib stream are its Adler-32 value. Cutting three bytes leaves the
  // stream unfinished, and flipping a bit of the last byte makes the check value wrong.
  if (c.spoil == Spoil::kCutStream) stream.resize(stream.size() - 3);
  if (c.spoil == Spoil::kBadAdler) stream.back() ^= 1;
  if (c.spoil == Spoil::kTrailingByte) stream += '\0';
  base.stream.assign(stream.begin(), stream.end());
  return Data({base}, c.new_file);
}

class DamagedDeltas : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedDeltas, AreRefused) {
  const DamageCase& c = GetParam();
  std::string data = DamagedData(c);
  Applier applier;
  size_t consumed = 0;
  EXPECT_EQ(applier.Apply(data, c.base, &consumed), c.expected);
  EXPECT_EQ(consumed, data.size()) << "the source ends after the delta, damaged or not";
  // Even a refused delta must never write more than the declared new size.
  EXPECT_LE(applier.output.size(), c.new_file.size()) << "never more output than the new size";

  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, data.data(), data.size());
  DeltaHeader header;
  ASSERT_EQ(ReadDeltaHeader(&source, data.size(), &header), DeltaStatus::Done);
  // This row's expected result when only the structure is checked, without applying the stream.
  EXPECT_EQ(CheckDeltaStreams(&source, &header, &applier.hooks), c.expected_check);
}

// Turns a list of byte values into a string, so rows can spell raw operation bytes.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Most rows fail the same way whether applied or only checked. "wrong hash" is the one row where
// checking returns Done while applying fails.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedDeltas,
    testing::Values(
        DamageCase{"valid copy and literal", "abcdefgh", "cdefzz", B({0x09, 0x04, 0x04, 'z', 'z'}), Spoil::kNone,
                   DeltaStatus::Done, DeltaStatus::Done},
        DamageCase{"copy backwards", "abcdefgh", "efabcd", B({0x05, 0x08, 0x09, 0x0B}), Spoil::kNone,
                   DeltaStatus::Done, DeltaStatus::Done},
        DamageCase{"copy past its base", "abcdefgh", "efghijkl", B({0x11, 0x08}), Spoil::kNone,
                   DeltaStatus::BadOperation, DeltaStatus::BadOperation},
        DamageCase{"copy starting past its base", "abcdefgh", "a", B({0x03, 0x12}), Spoil::kNone,
                   DeltaStatus::BadOperation, DeltaStatus::BadOperation},
        DamageCase{"copy before its base", "abcdefgh", "a", B({0x03, 0x01}), Spoil::kNone,
                   DeltaStatus::BadOperation, DeltaStatus::BadOperation},
        DamageCase{"copy from an empty base", "", "a", B({0x03, 0x00}), Spoil::kNone, DeltaStatus::BadOperation,
                   DeltaStatus::BadOperation},
        DamageCase{"operation of length 0", "abcdefgh", "ab", B({0x00, 0x04, 'a', 'b'}), Spoil::kNone,
                   DeltaStatus::BadOperation, DeltaStatus::BadOperation},
        DamageCase{"varint of 11 bytes", "abcdefgh", "ab",
                   B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), Spoil::kNone,
                   DeltaStatus::BadOperation, DeltaStatus::BadOperation},
        DamageCase{"varint of 2^63", "abcdefgh", "ab",
                   B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), Spoil::kNone,
                   DeltaStatus::BadOperation, DeltaStatus::BadOperation},
        DamageCase{"output short of the new size", "abcdefgh", "abcd", B({0x05, 0x00}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"literal past the new size", "abcdefgh", "ab", B({0x06, 'a', 'b', 'c'}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"copy past the new size", "abcdefgh", "ab", B({0x07, 0x00}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"operation after the end", "abcdefgh", "ab", B({0x04, 'a', 'b', 0x02, 'c'}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"literal cut short", "abcdefgh", "abcd", B({0x08, 'a', 'b'}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"operation cut inside its varint", "abcdefgh", "ab", B({0x84}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"copy without its offset", "abcdefgh", "ab", B({0x05}), Spoil::kNone,
                   DeltaStatus::SizeMismatch, DeltaStatus::SizeMismatch},
        DamageCase{"wrong hash", "abcdefgh", "abcdefgX", B({0x11, 0x00}), Spoil::kNone, DeltaStatus::WrongHash,
                   DeltaStatus::Done},
        DamageCase{"stream cut", "abcdefgh", "abcdefgh", B({0x11, 0x00}), Spoil::kCutStream,
                   DeltaStatus::DamagedStream, DeltaStatus::DamagedStream},
        DamageCase{"wrong check value", "abcdefgh", "abcdefgh", B({0x11, 0x00}), Spoil::kBadAdler,
                   DeltaStatus::DamagedStream, DeltaStatus::DamagedStream},
        DamageCase{"byte after the stream", "abcdefgh", "abcdefgh", B({0x11, 0x00}), Spoil::kTrailingByte,
                   DeltaStatus::DamagedStream, DeltaStatus::DamagedStream},
        DamageCase{"empty new file", "abcdefgh", "", "", Spoil::kNone, DeltaStatus::Done, DeltaStatus::Done}),
    [](const testing::TestParamInfo<DamageCase>& info) {
      std::string name = info.param.label;
      for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---- the header before the streams

struct HeaderCase {
  const char* label;
  std::string bytes;
  uint64_t stored_size;
  DeltaStatus expected;
};
void PrintTo(const HeaderCase& row, std::ostream* out) { *out << row.label; }

// Little-endian: lowest byte first.
std::string U32(uint32_t v) { return std::string({char(v), char(v >> 8), char(v >> 16), char(v >> 24)}); }
// Low 32 bits first, then high, as eight little-endian bytes.
std::string U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }
// 44 bytes: an 8-byte base size, a 32-byte hash of filler and a 4-byte stream length.
std::string BaseRecord(uint64_t size, uint32_t stored) { return U64(size) + std::string(32, 'h') + U32(stored); }
// 40 bytes: an 8-byte new size and a 32-byte hash of filler.
std::string NewRecord(uint64_t size) { return U64(size) + std::string(32, 'n'); }

class DeltaHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(DeltaHeaders, AreChecked) {
  const HeaderCase& c = GetParam();
  MemorySource memory;
  ArchiveSource source = MakeMemorySource(&memory, c.bytes.data(), c.bytes.size());
  DeltaHeader header;
  // Only the header is read here; the streams themselves are never present.
  EXPECT_EQ(ReadDeltaHeader(&source, c.stored_size, &header), c.expected);
}

// One base makes 4 + 44 + 40 = 88 header bytes, and a 9-byte stream gives 97. Two bases make 132
// bytes plus 9 + 8 stream bytes, giving 149. A stored size of 96 or 98 is off by one, and each is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DeltaHeaders,
    testing::Values(
        HeaderCase{"one base adding up", U32(1) + BaseRecord(10, 9) + NewRecord(5), 88 + 9, DeltaStatus::Done},
        HeaderCase{"two bases adding up", U32(2) + BaseRecord(10, 9) + BaseRecord(0, 8) + NewRecord(5), 132 + 17,
                   DeltaStatus::Done},
        HeaderCase{"nothing", "", 97, DeltaStatus::ShortData},
        HeaderCase{"cut in a base record", U32(1) + BaseRecord(10, 9).substr(0, 20), 97, DeltaStatus::ShortData},
        HeaderCase{"cut in the new record", U32(1) + BaseRecord(10, 9) + NewRecord(5).substr(0, 9), 97,
                   DeltaStatus::ShortData},
        HeaderCase{"no base", U32(0) + NewRecord(5), 44, DeltaStatus::BadHeader},
        HeaderCase{"17 bases", U32(17), 10000, DeltaStatus::BadHeader},
        HeaderCase{"stream of 0 bytes", U32(1) + BaseRecord(10, 0) + NewRecord(5), 88, DeltaStatus::BadHeader},
        HeaderCase{"streams longer than the entry", U32(1) + BaseRecord(10, 9) + NewRecord(5), 96,
                   DeltaStatus::BadHeader},
        HeaderCase{"streams shorter than the entry", U32(1) + BaseRecord(10, 9) + NewRecord(5), 98,
                   DeltaStatus::BadHeader},
        HeaderCase{"new file of 2 GiB", U32(1) + BaseRecord(10, 9) + NewRecord(0x80000000u), 97,
                   DeltaStatus::BadHeader},
        HeaderCase{"base of 2 GiB", U32(1) + BaseRecord(0x80000000u, 9) + NewRecord(5), 97, DeltaStatus::BadHeader}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
      std::string name = info.param.label;
      for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// An insertion near the start of a large file costs about the insertion: the old file is
// indexed whole, with no window.
TEST(Delta, InsertionNearTheStartCostsAboutTheInsertion) {
  // A 1 MiB insertion after the first 4096 bytes of a 24 MiB file.
  std::string old_file = Random(24 * 1048576, 11);
  std::string inserted = Random(1048576, 12);
  std::string new_file = old_file.substr(0, 4096) + inserted + old_file.substr(4096);
  DeltaStreamStats stats;
  DeltaBaseStream base = MakeBase(old_file, new_file, 2, &stats);
  // Exactly the inserted bytes come out as literals; everything else is copied from the old file.
  EXPECT_EQ(stats.literal, inserted.size());
  // The stream stays within the insertion plus 4096 bytes.
  EXPECT_LT(base.stream.size(), inserted.size() + 4096);
}

// Output that cannot be written, and a base that cannot be read, stop the applying.
TEST(Delta, FailingHooksStopTheApplying) {
  std::string old_file = Base().substr(0, 3000000);
  std::string new_file = "x" + old_file;
  std::string data = Data({MakeBase(old_file, new_file, 2)}, new_file);
  Applier full;
  // Hooks are replaced after construction and keep this Applier as their context. Writing only
  // half of each block counts as an output failure.
  full.hooks.write_output = [](void*, const void*, size_t size) -> size_t { return size / 2; };
  EXPECT_EQ(full.Apply(data, old_file), DeltaStatus::OutputFailed);
  Applier unreadable;
  // Base matching uses only the size and hash, so the applier starts and fails on its first base
  // read.
  unreadable.hooks.read_base = [](void*, uint64_t, void*, size_t) { return -1; };
  EXPECT_EQ(unreadable.Apply(data, old_file), DeltaStatus::BaseFailed);
  Applier no_memory;
  no_memory.hooks.alloc = [](void*, size_t) -> void* { return nullptr; };
  size_t consumed = 0;
  EXPECT_EQ(no_memory.Apply(data, old_file, &consumed), DeltaStatus::NoMemory);
  // Even without memory, the source is read to the end of the entry's data.
  EXPECT_EQ(consumed, data.size());
}

}  // namespace

