"""The demo's tour (demo/run.sh --plain) for the tests that take it.

run.sh switches TLS off with a marker file beside the client program, and
removes it when the tour ends: tests that run at the same time would switch
each other's TLS on or off. Each test therefore takes the tour with a copy of
the client in a directory of its own.
"""
import os
import shutil
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def private_client(client, directory):
    """A copy of the client program in directory (made once)."""
    copy = os.path.join(directory, "client", os.path.basename(client))
    if not os.path.exists(copy):
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(client, copy)
    return copy


def tour(client, out, env, timeout=240):
    """Runs the tour with the client (a private copy), pictures into out and
    the client's trace into out/trace.txt; the finished process, with its
    output as text."""
    env = dict(env, ZIL_CLIENT=client, ZIL_DEMO_OUT=out, ZIL_DEMO_TOUR="1")
    os.makedirs(out, exist_ok=True)
    return subprocess.run([os.path.join(ROOT, "demo", "run.sh"), "--plain", "TRACE=" + trace_of(out)], env=env,
                          capture_output=True, text=True, timeout=timeout)


def trace_of(out):
    return os.path.join(out, "trace.txt")


def trace_tail(out, size=1500):
    """The end of the client's trace of a tour, to tell where it stopped."""
    try:
        with open(trace_of(out), "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - size))
            return f.read().decode(errors="replace")
    except OSError:
        return "(no trace)"
