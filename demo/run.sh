#!/bin/sh
# Starts the demo application server on a free loopback port and the client
# against it; the server stops when the client ends.
#
# Without a display the client runs offscreen: the server takes it through a
# short tour of its windows and then ends it, the client writes pictures of
# the windows into demo/out/ (ZIL_DEMO_OUT names another directory), and the
# script prints their paths and the windows' lines of the window tree.
# ZIL_DEMO_TOUR=1 takes the tour on a display too.
#
# Usage: demo/run.sh [--plain] [client arguments ...]
#   --plain   HTTP without TLS (the client gets SSL=N, and the marker file
#             ZILNOSSL.TXT beside it for the time of the run)
# Client arguments are added to the client's command line, for example
# TRACE=/tmp/demo-trace.txt. ZIL_CLIENT names another client program.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
client=${ZIL_CLIENT:-$root/build/zilclient}
plain=""
if [ "${1:-}" = "--plain" ]; then
    plain=1
    shift
fi
if [ ! -x "$client" ]; then
    echo "demo: $client is not built: run scripts/setup.sh first" >&2
    exit 1
fi
tour=""
headless=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=1
fi
# ZIL_DEMO_TOUR=1 takes the tour on a display too (the tests do, on a Wayland compositor).
if [ -n "$headless" ] || [ -n "${ZIL_DEMO_TOUR:-}" ]; then
    tour=1
    out=${ZIL_DEMO_OUT:-$root/demo/out}
    mkdir -p "$out"
    # Pictures of an earlier run are removed; other files are never touched.
    if [ -e "$out/.zil-demo-out" ]; then
        rm -f "$out"/*.png "$out/report.pdf"
    elif [ -n "$(ls -A "$out")" ]; then
        echo "demo: $out is not empty and holds no pictures of an earlier run: set ZIL_DEMO_OUT to another directory" >&2
        exit 1
    fi
    : >"$out/.zil-demo-out"
    if [ -n "$headless" ]; then
        echo "demo: neither DISPLAY nor WAYLAND_DISPLAY is set: the client runs on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen, a screen of 1280 x 1200); the server takes it through a short tour and the client writes pictures of its windows into $out" >&2
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zil-demo.XXXXXX")
if [ -n "$headless" ]; then
    # The offscreen platform's screen is 800 x 600 unless configured: the main
    # window would get scroll bars and its picture would show only a part.
    cat >"$work/screen.json" <<'EOF'
{"screens": [{"name": "demo", "x": 0, "y": 0, "width": 1280, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
EOF
    QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json"
    export QT_QPA_PLATFORM
fi
server_pid=""
marker=""
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$marker" ]; then rm -f "$marker"; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 "$root/demo/server.py" ${plain:+--plain} ${tour:+--tour --quiet --reports "$out"} >"$work/url" &
server_pid=$!
# The first run makes the certificate, which takes a moment.
tries=0
until grep -q '^URL ' "$work/url" 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
        server_pid=""
        echo "demo: the server did not start" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ]; then
        echo "demo: the server did not start within a minute" >&2
        exit 1
    fi
    sleep 0.1
done
url=$(sed -n 's/^URL //p' "$work/url" | head -n 1)

ssl=Y
if [ -n "$plain" ]; then
    ssl=N
    # The client keeps TLS on unless a marker file beside it says otherwise.
    nossl=$(dirname "$client")/ZILNOSSL.TXT
    if [ ! -e "$nossl" ]; then
        : >"$nossl"
        marker=$nossl
    fi
fi

echo "demo: server $url, client $client" >&2
set +e
if [ -z "$tour" ]; then
    "$client" "-s$url" -czil -ademo "SSL=$ssl" "$@"
    status=$?
    exit "$status"
fi
# The tour takes a few seconds; a client that does not end is stopped.
timeout 60 "$client" "-s$url" -czil -ademo "SSL=$ssl" "$@" "SNAPSHOT=$out" "INSPECT=$work/tree.txt"
status=$?
set -e
if [ "$status" -eq 124 ]; then
    echo "demo: the client did not end within 60 seconds" >&2
fi
echo "demo: pictures of the windows, one for each change of a window, the latest also without a number:"
for picture in "$out"/*.png; do
    [ -e "$picture" ] || continue
    name=$(basename "$picture" .png)
    case "$name" in
    *-[0-9]*) continue ;;
    esac
    steps=$(find "$out" -maxdepth 1 -name "$name-[0-9]*.png" | wc -l)
    if [ "$steps" -gt 1 ]; then
        echo "  $picture  (the latest of $name-1.png to $name-$steps.png)"
    else
        echo "  $picture"
    fi
done
if [ -e "$out/report.pdf" ]; then
    echo "demo: the report the client printed and sent to the server: $out/report.pdf"
fi
echo "demo: the windows at the end, from the window tree file:"
grep '^window ' "$work/tree.txt" 2>/dev/null | sed 's/^/  /' || true
exit "$status"
