#!/usr/bin/env bash
# Builds everything and runs all tests: the include-order check, the normal
# build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target.
# Every peer the tests drive (MariaDB, node with the npm package mysql, socat,
# zil-tool) must be there: a test that would skip without one fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
export ZIL_REQUIRE_PEERS=1
# The MariaDB server programs live in /usr/sbin, which Debian leaves off an
# ordinary user's PATH.
case ":$PATH:" in *:/usr/sbin:*) ;; *) export PATH="$PATH:/usr/sbin" ;; esac

scripts/check_layers.py

scripts/setup.sh default
ctest --preset default -j"$(nproc)" -E '^NativeCrashTest[.]'
# The native engine's crash harnesses, printing what they checked: 10,000
# simulated power cuts and 1,000 writers killed at random.
crash_log=$(mktemp)
if ! ZIL_KILLS=1000 ctest --preset default -j"$(nproc)" -R '^NativeCrashTest[.]' --verbose >"$crash_log" 2>&1; then
    cat "$crash_log"
    exit 1
fi
grep -E '^[0-9]+: (power cuts|killed writers|a reader beside)|tests passed' "$crash_log"
rm -f "$crash_log"

scripts/setup.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j"$(nproc)"

fuzz/run.sh 30
