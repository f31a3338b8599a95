#!/bin/sh
# The gateway against MariaDB serving the same 100 000 rows, through the same
# client (node with the npm package mysql), in one run: 10 000 point SELECTs
# by id ("SELECT * FROM item WHERE id=<n>", ids at random) one after the other
# on one connection; the same from 8 clients at once (10 000 each); 10 000
# ranges of 10 ids ("WHERE id BETWEEN n AND n+9", the indexed id); and one
# SELECT * of all rows (time to the first and the last row, and the peak
# memory of the process that served it: the gateway's session, mariadbd).
# Builds zilclient and bench_gateway_fill (preset "bench"), makes the native
# database and the same rows for MariaDB, starts a private mariadbd on a
# loopback port and the gateway listening on another (both chosen at run
# time), and prints a markdown section with the ratio to standard output
# (progress goes to standard error).
# Usage: bench/gateway.sh [repetitions]   (default 5; the median counts)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
reps=${1:-5}
rows=100000
queries=10000

cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target zilclient bench_gateway_fill >&2
bin=$root/build-bench
for tool in node npm mariadbd mariadb-install-db mariadb; do
    command -v "$tool" >/dev/null || { echo "bench/gateway.sh: $tool is not installed" >&2; exit 1; }
done
node_dir=$root/tests/gateway/node
[ -f "$node_dir/node_modules/mysql/package.json" ] ||
    npm install --prefix "$node_dir" --no-audit --no-fund --loglevel=error >&2

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    sleep 0.5
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$bin/bench/bench_gateway_fill" "$work" "$rows"
echo "bench/gateway.sh: $rows rows made" >&2

# MariaDB on a private data directory.
user=$(id -un)
mariadb-install-db --no-defaults --datadir="$work/mysql" --user="$user" \
    --auth-root-authentication-method=normal --skip-test-db >/dev/null 2>&1
mport=$(free_port)
mariadbd --no-defaults --datadir="$work/mysql" --user="$user" --port="$mport" --bind-address=127.0.0.1 \
    --socket="$work/mysql.sock" --pid-file="$work/mysql.pid" --log-error="$work/mysql.err" --skip-log-bin \
    --skip-name-resolve --innodb-buffer-pool-size=64M &
mpid=$!
pids="$pids $mpid"
i=0
until [ -S "$work/mysql.sock" ]; do
    i=$((i + 1))
    [ $i -lt 600 ] || { echo "bench/gateway.sh: mariadbd did not start" >&2; exit 1; }
    sleep 0.1
done
sleep 0.5
mariadb --no-defaults -S "$work/mysql.sock" -u root -e \
    "CREATE USER 'zil'@'localhost' IDENTIFIED BY 'secret'; CREATE USER 'zil'@'%' IDENTIFIED BY 'secret';
     GRANT ALL ON *.* TO 'zil'@'localhost'; GRANT ALL ON *.* TO 'zil'@'%';"
mariadb --no-defaults -S "$work/mysql.sock" -u root < "$work/mariadb.sql"
echo "bench/gateway.sh: MariaDB ready on port $mport" >&2

# gateway: starts the gateway (it serves every client), sets $gport and $gpid.
gateway() {
    : > "$work/gateway.out"
    "$bin/zilclient" "MySQL=$work/config.xml" listen=0 > "$work/gateway.out" 2>>"$work/gateway.err" &
    gpid=$!
    pids="$pids $gpid"
    i=0
    until grep -q '^listening on ' "$work/gateway.out" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 200 ] || { echo "bench/gateway.sh: the gateway did not start" >&2; exit 1; }
        sleep 0.05
    done
    gport=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/gateway.out")
}

run() { (cd "$node_dir" && node bench.js 127.0.0.1 "$@"); }

# 8 clients at once: all queries over the time until the last one ended.
parallel() {
    c=0
    while [ $c -lt 8 ]; do
        run "$1" bench item "$rows" "$queries" point $((c * 7919 + 1)) > "$work/par.$c" &
        c=$((c + 1))
    done
    wait
    cat "$work"/par.* | awk '{ n += $1; if ($2 > s) s = $2 } END { printf "%d %.3f %.0f\n", n, s, n / s }'
}

# The peak resident memory (VmHWM) of a process, in kB.
peak() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status" 2>/dev/null || echo 0; }

# SELECT * of all rows; prints "<rows> <first> <last> <peak MB>", the peak of
# the serving process: mariadbd, or the gateway's session (sampled while it runs).
whole() {
    run "$1" bench item "$rows" 1 all > "$work/all.out" &
    client=$!
    top=0
    while kill -0 "$client" 2>/dev/null; do
        if [ "$2" = gateway ]; then
            for child in $(cat "/proc/$gpid/task/$gpid/children" 2>/dev/null); do
                p=$(peak "$child")
                [ "${p:-0}" -gt "$top" ] && top=$p
            done
        else
            top=$(peak "$mpid")
        fi
        sleep 0.02
    done
    wait "$client"
    echo "$(cat "$work/all.out") $(awk -v k="$top" 'BEGIN { printf "%.1f", k / 1024 }')"
}

gateway; run "$gport" bench item "$rows" "$queries" >/dev/null   # warm-up
run "$mport" bench item "$rows" "$queries" >/dev/null
kill "$gpid" 2>/dev/null || true
r=0
while [ $r -lt "$reps" ]; do
    gateway
    echo "gateway point $(run "$gport" bench item "$rows" "$queries")" >> "$work/times"
    echo "mariadb point $(run "$mport" bench item "$rows" "$queries")" >> "$work/times"
    echo "gateway parallel $(parallel "$gport")" >> "$work/times"
    echo "mariadb parallel $(parallel "$mport")" >> "$work/times"
    echo "gateway range $(run "$gport" bench item "$rows" "$queries" range)" >> "$work/times"
    echo "mariadb range $(run "$mport" bench item "$rows" "$queries" range)" >> "$work/times"
    echo "gateway all $(whole "$gport" gateway)" >> "$work/times"
    echo "mariadb all $(whole "$mport" mariadb)" >> "$work/times"
    kill "$gpid" 2>/dev/null || true
    r=$((r + 1))
done
echo "bench/gateway.sh: done" >&2

python3 - "$work/times" "$reps" "$queries" "$rows" <<'PY'
import statistics, sys
path, reps, queries, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
seen = {}
for line in open(path):
    side, work, *values = line.split()
    seen.setdefault((side, work), []).append([float(v) for v in values])
med = lambda side, work, k: statistics.median(v[k] for v in seen[(side, work)])
print("## MySQL-protocol gateway")
print()
print("Generated by `bench/gateway.sh` (preset `bench`, Release build): the gateway serving a native database")
print(f"against MariaDB serving the same {rows:,} rows, through the same client (node with the npm package")
print("`mysql`). Each figure is the median of", reps, "interleaved runs; the ratio is gateway / MariaDB")
print("(queries per second; goal at least 1).")
print()
print("| Work | Gateway (queries/s) | MariaDB (queries/s) | Ratio |")
print("|---|---:|---:|---:|")
for work, text in (("point", f"{queries:,} point SELECTs by id, one connection"),
                   ("parallel", f"8 clients at once, {queries:,} point SELECTs each"),
                   ("range", f"{queries:,} ranges `WHERE id BETWEEN n AND n+9` (indexed), one connection")):
    g, m = med("gateway", work, 2), med("mariadb", work, 2)
    mark = "" if g / m >= 1 else " (misses goal)"
    print(f"| {text} | {g:,.0f} | {m:,.0f} | {g / m:.2f}{mark} |")
print()
print(f"`SELECT *` of all {rows:,} rows (seconds to the first and to the last row; peak resident memory of the")
print("process that served it: the gateway's session process, the whole mariadbd with its 64 MB buffer pool):")
print()
print("| Server | First row (s) | Last row (s) | Peak memory (MB) |")
print("|---|---:|---:|---:|")
for side, name in (("gateway", "Gateway"), ("mariadb", "MariaDB")):
    print(f"| {name} | {med(side, 'all', 1):.3f} | {med(side, 'all', 2):.3f} | {med(side, 'all', 3):.1f} |")
PY
