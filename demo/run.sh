#!/bin/sh
# Starts the demo application server on a free loopback port and the client
# against it; the server stops when the client ends.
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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    QT_QPA_PLATFORM=offscreen
    export QT_QPA_PLATFORM
    echo "demo: neither DISPLAY nor WAYLAND_DISPLAY is set: the client runs with QT_QPA_PLATFORM=offscreen and shows no window on a screen" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zil-demo.XXXXXX")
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

python3 "$root/demo/server.py" ${plain:+--plain} >"$work/url" &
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
"$client" "-s$url" -czil -ademo "SSL=$ssl" "$@"
status=$?
set -e
exit "$status"
