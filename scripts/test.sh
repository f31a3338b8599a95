#!/usr/bin/env bash
# Builds everything and runs all tests: the normal build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh default
ctest --preset default -j"$(nproc)"

scripts/setup.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j"$(nproc)"

fuzz/run.sh 30
