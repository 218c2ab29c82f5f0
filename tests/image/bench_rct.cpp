// Decode speed of a converter-made 1920x1080 picture: the fast decoder and the byte-by-byte one.
#include <benchmark/benchmark.h>

#include <vector>

#include "image/rct.h"
#include "image/rct_encode.h"
#include "rct_reference.h"
#include "test_pictures.h"

namespace {

// The picture is Full HD, and every buffer below holds three bytes per pixel in BGR order.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// The mixed picture is encoded once, on the first call, into a function-local static, so neither
// decode benchmark times the encoding and both decoders read exactly the same stream.
const std::vector<uint8_t>& Stream() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bgr = MakeMixedPicture(kWidth, kHeight, 2024);
    std::vector<uint8_t> encoded;
    EncodeRctPixels(bgr.data(), kWidth, kHeight, &encoded);
    return encoded;
  }();
  return data;
}

// The decoder comes in as a template argument of this exact signature, so the fast decoder and the
// byte-by-byte reference share one timing loop and differ only in the function called.
template <RctDecodeResult (*Decode)(const uint8_t*, size_t, uint32_t, uint8_t*, size_t, size_t*)>
void DecodeMixed(benchmark::State& state) {
  const std::vector<uint8_t>& data = Stream();
  // The output is sized for the whole picture outside the loop, so no iteration times an
  // allocation.
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    // The written count is not needed here, so null is passed for it.
    RctDecodeResult result = Decode(data.data(), data.size(), kWidth, out.data(), out.size(), nullptr);
    benchmark::DoNotOptimize(result);
    // DoNotOptimize keeps the result, and ClobberMemory makes the writes into `out` count as
    // observed, so the decode cannot be dropped as dead work.
    benchmark::ClobberMemory();
  }
  // Items are pixels, so items per second reads as pixels per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  // The encoded size is reported beside the speed, so a change that trades compression for speed
  // shows in the same run.
  state.counters["stream_bytes"] = double(data.size());
}

// The picture is built before the loop, so only the encoder is timed, and it writes into the same
// `encoded` vector in every iteration.
void EncodeMixed(benchmark::State& state) {
  std::vector<uint8_t> bgr = MakeMixedPicture(kWidth, kHeight, 2024);
  std::vector<uint8_t> encoded;
  for (auto _ : state) {
    EncodeRctPixels(bgr.data(), kWidth, kHeight, &encoded);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

}  // namespace

// Name replaces the spelled-out template with a readable label, and each benchmark reports in
// milliseconds.
BENCHMARK(DecodeMixed<DecodeRctPixels>)->Name("DecodeFast1920x1080")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeMixed<ReferenceDecodeRct>)->Name("DecodeByteByByte1920x1080")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeMixed)->Name("Encode1920x1080")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
