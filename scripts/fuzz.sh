#!/usr/bin/env bash
# Long fuzzing runs: every fuzz target of the fuzz build, for RUNS executions each (default a
# million), under ASan and UBSan, starting from its checked-in corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-1000000}

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz

# The build lists every fuzz target with its scratch folder (new inputs) and its checked-in corpus.
failed=0
while IFS=$'\t' read -r program scratch corpus; do
  [ -n "$program" ] || continue
  echo "== $(basename "$program"): $runs runs"
  "$program" "-runs=$runs" -print_final_stats=1 "$scratch" "$corpus" || failed=1
done < build/fuzz/fuzz_targets.tsv
exit "$failed"
