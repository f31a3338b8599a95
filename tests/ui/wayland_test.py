#!/usr/bin/env python3
"""The demo's tour on a Wayland desktop (weston's headless compositor): with
only Wayland the client runs as a Wayland client and the tour completes; with
an X server beside it (DISPLAY set, as XWayland does) the client runs as an
X11 client, so the popups stand where the server places them.

usage: wayland_test.py CLIENT
A missing weston, Qt's Wayland platform or Xvfb skips the test (exit 77),
or fails it when ZIL_REQUIRE_PEERS=1.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import demo_tour

SKIP = 77


def missing(what):
    print("missing peer: " + what)
    sys.exit(1 if os.environ.get("ZIL_REQUIRE_PEERS") == "1" else SKIP)


def tour(client, out, env):
    run = demo_tour.tour(client, out, env)
    windows = {}
    for line in run.stdout.splitlines():
        found = re.search(r'winId="(\w+)".* visible=(\d) .* x=(-?\d+) y=(-?\d+) ', line)
        if found:
            windows[found.group(1)] = (int(found.group(2)), int(found.group(3)), int(found.group(4)))
    return run.returncode, windows, run.stderr


def main():
    if not shutil.which("weston"):
        missing("weston (Debian package weston)")
    plugins = subprocess.run(["find", "/usr/lib", "-path", "*qt6/plugins/platforms/libqwayland-generic.so"],
                             capture_output=True, text=True).stdout
    if not plugins.strip():
        missing("Qt's Wayland platform (Debian package qt6-wayland)")
    if not shutil.which("Xvfb"):
        missing("Xvfb (Debian package xvfb)")
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        client = demo_tour.private_client(sys.argv[1], tmp)
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-zil-test", XDG_SESSION_TYPE="wayland")
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=wayland-zil-test",
                                   "--idle-time=0", "--width=1280", "--height=1200"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xvfb = None
        try:
            if not demo_tour.wait_for(os.path.join(runtime, "wayland-zil-test")):
                faults.append("weston did not start")
            else:
                out = os.path.join(tmp, "wayland")
                status, windows, err = tour(client, out, env)
                if status != 0 or not windows.get("main", (0,))[0]:
                    faults.append("Wayland only: the tour ended with %d, main window %s: %s\nthe trace ends:\n%s"
                                  % (status, windows.get("main"), err[-1500:], demo_tour.trace_tail(out)))
                # An X server beside the compositor, as XWayland would be.
                xvfb, display = demo_tour.start_xvfb(1280, 1200)
                if not display:
                    faults.append("Xvfb did not start")
                else:
                    out = os.path.join(tmp, "xwayland")
                    status, windows, err = tour(client, out, dict(env, DISPLAY=display))
                    order = windows.get("order")
                    if status != 0 or not order or not order[0] or (order[1], order[2]) == (0, 0):
                        faults.append("Wayland and X11: the tour ended with %d, the order popup %s (placed by "
                                      "the server expected): %s\nthe trace ends:\n%s"
                                      % (status, order, err[-1500:], demo_tour.trace_tail(out)))
        finally:
            demo_tour.stop(xvfb, weston)
    for fault in faults:
        print(fault)
    print("wayland: %s" % ("%d fault(s)" % len(faults) if faults else "ok"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
