#!/usr/bin/env bash
# The parts of the program that threads share, under ThreadSanitizer: the logger, the usage
# counters on their own threads, the browser closes on theirs, and the HTTP client's shared
# caches and handle pool. Builds only the test binary of those parts (kestrix_tsan_tests of the
# "tsan" preset) and fails on any data race that the sanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run test
source scripts/compiler-cache.sh

start=$(date +%s)
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target kestrix_tsan_tests -j2

# halt_on_error: the first race ends the run with the sanitizer's exit code, so that no later
# test can pass over it. The suppressions cover only outside libraries' known false reports.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
./build-tsan/kestrix_tsan_tests --gtest_brief=1
echo "thread sanitizer step: $(( $(date +%s) - start ))s"
