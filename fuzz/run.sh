#!/bin/sh
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang in build-fuzz and
# runs each for a short time on a copy of its seed corpus (fuzz/corpus/<area>,
# for fuzz_<area>). Exits non-zero when a target finds a crash, a leak or a
# timeout; the input is left in build-fuzz/.
# Usage: fuzz/run.sh [seconds per target, default 30] [extra libFuzzer flags]
#
# Long run of the command fuzzer: fuzz/run.sh long [sequences, default 1000000]
# runs fuzz_commands in two processes (each half of the sequences, its own
# random seed and work corpus; without leak checks) and prints each one's
# final figures and the wall time; the logs are build-fuzz/long-1.log and
# build-fuzz/long-2.log, a crashing input is left in build-fuzz/ as crash-*.
# Exits non-zero when either process failed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZIL_FUZZ=ON -DZIL_TESTS=OFF >/dev/null

if [ "${1:-}" = long ]; then
    total=${2:-1000000}
    cmake --build build-fuzz -j2 --target fuzz_commands
    started=$(date +%s)
    pids=
    for i in 1 2; do
        mkdir -p "build-fuzz/corpus/commands-long-$i"
        # Leak checks, the entropic schedule and allocation stacks cost more
        # than a sequence does (the stacks' store grows with the run and took
        # half of its time); the short runs keep them. A crash is reported
        # with its own stack; run its input again without ASAN_OPTIONS to see
        # where its memory was allocated and freed.
        (cd build-fuzz && ASAN_OPTIONS=malloc_context_size=0 exec ./fuzz/fuzz_commands -runs=$(( (total + 1) / 2 )) -seed="$i" -timeout=10 \
            -rss_limit_mb=4096 -max_len=256 -detect_leaks=0 -entropic=0 -print_final_stats=1 \
            "corpus/commands-long-$i" "$root/fuzz/corpus/commands") >"build-fuzz/long-$i.log" 2>&1 &
        pids="$pids $!"
    done
    status=0
    for pid in $pids; do wait "$pid" || status=1; done
    grep -h -e '^stat::number_of_executed_units' -e '^stat::average_exec_per_sec' -e '^Done' \
        build-fuzz/long-1.log build-fuzz/long-2.log || true
    echo "wall time: $(( $(date +%s) - started )) s"
    exit $status
fi

seconds=${1:-30}
[ $# -gt 0 ] && shift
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
