#!/usr/bin/env bash
# Builds everything and runs every test, in the normal build and in the
# AddressSanitizer + UndefinedBehaviorSanitizer build. The sanitizer preset gives a failing
# test one more run (CMakePresets.json): LeakSanitizer's stop-the-world tracer can crash under
# heavy parallel load, which is a failure of the sanitizer, not of the test; a real leak fails
# both runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Test jobs: CTEST_PARALLEL_LEVEL when set, else 16 in the normal build and 12 in the
# sanitizer build.
for preset in default asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = asan ]; then jobs=${CTEST_PARALLEL_LEVEL:-12}; else jobs=${CTEST_PARALLEL_LEVEL:-16}; fi
  ctest --preset "$preset" -j "$jobs"
done
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
