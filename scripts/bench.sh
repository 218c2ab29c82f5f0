#!/usr/bin/env bash
# Benchmarks, outside the test command: payload extraction against a bare inflate-and-write loop
# with peak memory and the bytes start-up reads (LARGE=1 adds the 1 GB payload), RCT decoding
# against the byte-by-byte reference, and under Wine the real update (Updata.exe) against a bare
# inflate-and-write Windows program on the same payload in four cases: 200 MB into an empty
# folder, the same over an installed game whose files have other bytes of the same size, 3,000
# files of 4-16 KiB in one folder over an installed game, and 200 MB over a game that already has
# every file (ROUNDS=, default 5; WINE=0 skips);
# mkupdate pack with one job and with one per core on a generated 200 MB folder; deltas against
# xdelta3, and under Wine the update applying a delta against the same update carrying the file
# whole (scripts/bench-delta.py; DELTA=0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host
cmake --build --preset host --target bench_extract rct_decode_benchmark

if [ "${LARGE:-0}" = 1 ]; then
  build/host/bench_extract --large
else
  build/host/bench_extract
fi
build/host/rct_decode_benchmark --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
# Packing on every core against one job, on a generated 200 MB folder.
cmake --build --preset host --target mkupdate
cmake --preset windows
cmake --build --preset windows --target Updata
python3 scripts/bench-pack.py build/host/mkupdate build/windows/Updata.exe build/bench-pack
# Delta size and making time against xdelta3 on a generated 200 MB archive and three later
# versions (DELTA=0 skips); with Wine, also the update carrying a delta against the same update
# carrying the file whole.
if [ "${DELTA:-1}" = 1 ]; then
  cmake --build --preset host --target bench_delta
  if [ "${WINE:-1}" != 1 ]; then
    python3 scripts/bench-delta.py build/host/bench_delta build/bench-delta
  fi
fi

if [ "${WINE:-1}" = 1 ]; then
  . scripts/wine-env.sh
  preset=windows
  wine_can_run_32bit || preset=windows64
  cmake --preset "$preset"
  cmake --build --preset "$preset" --target bench_update bench_delta_update Updata
  build=build/$preset
  scripts/wine-bed start "$build"
  status=0
  scripts/wine-run "$build/bench_update.exe" "${ROUNDS:-5}" || status=$?
  if [ "$status" = 0 ] && [ "${DELTA:-1}" = 1 ]; then
    python3 scripts/bench-delta.py build/host/bench_delta build/bench-delta "$(nproc)" \
      --wine build/host/mkupdate "$build/Updata.exe" "$build/bench_delta_update.exe" "${ROUNDS:-5}" || status=$?
  fi
  scripts/wine-bed stop "$build"
  exit "$status"
fi
