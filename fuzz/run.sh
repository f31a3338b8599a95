#!/bin/sh
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang in build-fuzz and
# runs each for a short time on a copy of its seed corpus (fuzz/corpus/<area>,
# for fuzz_<area>). Exits non-zero when a target finds a crash, a leak or a
# timeout; the input is left in build-fuzz/.
# Usage: fuzz/run.sh [seconds per target, default 30] [extra libFuzzer flags]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZIL_FUZZ=ON -DZIL_TESTS=OFF >/dev/null
targets=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
cmake --build build-fuzz -j2 --target $targets

for target in $targets; do
    area=${target#fuzz_}
    work=build-fuzz/corpus/$area
    mkdir -p "$work"
    echo "== $target: ${seconds}s"
    # New inputs go to the work corpus; the seeds in the tree stay as they are.
    (cd build-fuzz && "./fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 "$@" "corpus/$area" "$root/fuzz/corpus/$area")
done
