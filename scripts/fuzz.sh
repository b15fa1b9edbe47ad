#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each one briefly on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KV_FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for fuzzer in build/fuzz/fuzzers/*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=$(find . -path ./build -prune -o -type d -name "${name}_seeds" -print | head -n 1)
  echo "=== fuzz $name (${seconds}s) ==="
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" ${seeds:+"$seeds"} 2>&1 | tail -n 3
done
