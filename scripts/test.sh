#!/usr/bin/env bash
# Builds everything and runs every test, in the normal build and in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the file and lock tests under the
# ThreadSanitizer, then builds the fuzz targets and runs each briefly (scripts/fuzz.sh). The sanitizer preset gives a failing
# test one more run (CMakePresets.json): LeakSanitizer's stop-the-world tracer can crash under
# heavy parallel load, which is a failure of the sanitizer, not of the test; a real leak fails
# both runs. Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

stage() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name ==="
  "$@"
  echo "=== $name: $((SECONDS - start)) s ==="
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# Test jobs: CTEST_PARALLEL_LEVEL when set, else 16 in the normal build and 12 in the
# sanitizer build.
for preset in default asan; do
  if [ "$preset" = asan ]; then jobs=${CTEST_PARALLEL_LEVEL:-12}; else jobs=${CTEST_PARALLEL_LEVEL:-16}; fi
  stage "$preset build" build "$preset"
  stage "$preset tests" ctest --preset "$preset" -j "$jobs"
done
# The lock wait's threads under the thread sanitizer: the file and lock tests only. Their children
# of fork start threads of their own, which the sanitizer allows only when told to. Two kinds of
# test are left to the other builds: a fork made while other threads wait (the sanitizer cannot
# follow a child of such a process: it takes the child's new threads for the parent's), and a
# thread cancelled at a chosen point of its wait (the sanitizer holds signals back until a point
# of its own, so the cancellation lands elsewhere).
tsan_tests() {
  local test
  for test in kvfile_tests kvlock_tests; do
    TSAN_OPTIONS=die_after_fork=0 build/tsan/bin/$test --gtest_brief=1 --gtest_filter='-*Forked*:*Cancelled*'
  done
}
stage "tsan build" build tsan
stage "tsan tests" tsan_tests
if [ -x scripts/fuzz.sh ]; then
  stage "fuzz" scripts/fuzz.sh
fi
