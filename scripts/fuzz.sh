#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each one briefly on its corpus,
# several at a time, with a line as each one starts and ends. Any crash, leak or time-out fails
# the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KV_FUZZ_SECONDS:-20}
parallel=${KV_FUZZ_JOBS:-8}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
logs=build/fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"

run_one() {
  local fuzzer=$1 name corpus seeds
  name=$(basename "$fuzzer")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=$(find . -path ./build -prune -o -type d -name "${name}_seeds" -print | head -n 1)
  echo "fuzz $name: started (${seconds}s)"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      "$corpus" ${seeds:+"$seeds"} >"$logs/$name.log" 2>&1; then
    touch "$logs/$name.ok"
    echo "fuzz $name: ended, passed"
  else
    echo "fuzz $name: ended, FAILED (build/fuzz/logs/$name.log)"
  fi
}

running=0
for fuzzer in build/fuzz/fuzzers/*; do
  [ -x "$fuzzer" ] || continue
  run_one "$fuzzer" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
for log in "$logs"/*.log; do
  name=$(basename "$log" .log)
  echo "=== fuzz $name (${seconds}s) ==="
  tail -n 3 "$log"
  if [ ! -e "$logs/$name.ok" ]; then
    echo "FAILED: $name"
    failed=1
  fi
done
exit "$failed"
