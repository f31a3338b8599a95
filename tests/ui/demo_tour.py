"""The demo's tour (demo/run.sh --plain) for the tests that take it.

run.sh switches TLS off with a marker file beside the client program, and
removes it when the tour ends: tests that run at the same time would switch
each other's TLS on or off. Each test therefore takes the tour with a copy of
the client in a directory of its own.
"""
import os
import shutil
import subprocess
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def private_client(client, directory):
    """A copy of the client program in directory (made once)."""
    copy = os.path.join(directory, "client", os.path.basename(client))
    if not os.path.exists(copy):
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(client, copy)
    return copy


def tour(client, out, env):
    """Runs the tour with the client (a private copy), pictures into out and
    the client's trace into out/trace.txt; the finished process, with its
    output as text. A client still running after 50 s (run.sh stops it at
    60) has the stacks of its threads written beside the trace. A client
    built with AddressSanitizer leaves out the leaks of the desktop's
    libraries (desktop_libs.supp)."""
    env = dict(env, ZIL_CLIENT=client, ZIL_DEMO_OUT=out, ZIL_DEMO_TOUR="1",
               LSAN_OPTIONS="suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "desktop_libs.supp"))
    os.makedirs(out, exist_ok=True)
    with subprocess.Popen([os.path.join(ROOT, "demo", "run.sh"), "--plain", "TRACE=" + trace_of(out)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as run:
        try:
            stdout, stderr = run.communicate(timeout=50)
        except subprocess.TimeoutExpired:
            stacks(client, out)
            stdout, stderr = run.communicate(timeout=190)
    return subprocess.CompletedProcess(run.args, run.returncode, stdout, stderr)


def stacks(client, out):
    """The stacks of the threads of the running client, by gdb, into out/stacks.txt."""
    pids = subprocess.run(["pgrep", "-f", "^" + client], capture_output=True, text=True).stdout.split()
    if not pids or not shutil.which("gdb"):
        return
    with open(os.path.join(out, "stacks.txt"), "w") as f:
        subprocess.run(["gdb", "-p", pids[0], "-batch", "-nx", "-ex", "thread apply all bt 30"], stdout=f,
                       stderr=subprocess.STDOUT, timeout=60)


def trace_of(out):
    return os.path.join(out, "trace.txt")


def trace_tail(out, size=1500):
    """The end of the client's trace of a tour, to tell where it stopped, and
    the stacks of a client that did not end."""
    told = []
    for name, most in ((trace_of(out), size), (os.path.join(out, "stacks.txt"), 20000)):
        try:
            with open(name, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - most))
                told.append(f.read().decode(errors="replace"))
        except OSError:
            pass
    return "\n".join(told) or "(no trace)"


def wait_for(path, seconds=10):
    end = time.time() + seconds
    while not os.path.exists(path) and time.time() < end:
        time.sleep(0.05)
    return os.path.exists(path)


def start_xvfb(width, height, *options):
    """An Xvfb server on a display number that no other server holds; the
    process and its display name (None when it did not start). -noreset:
    resources set with xrdb stay when their client goes."""
    number = next(n for n in range(90 + os.getpid() % 100, 1000)
                  if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n))
    xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
                             "-noreset"] + list(options), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return xvfb, ":%d" % number if wait_for("/tmp/.X11-unix/X%d" % number) else None


def stop(*processes):
    for process in processes:
        if process:
            process.terminate()
            process.wait(timeout=10)
