#!/usr/bin/env python3
"""Installs the built tree into a temporary root and checks what a user and
an administrator get: the two programs, the desktop entry and its icon in
every size, manual pages man reads without warnings, and a systemd unit that
systemd-analyze accepts.

usage: install_test.py BUILD_DIR
"""
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def main():
    build = sys.argv[1]
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        # As a package is made: DESTDIR under prefix /usr.
        root = os.path.join(tmp, "root")
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DESTDIR=root))
        usr = os.path.join(root, "usr")

        def need(path, executable=False):
            full = os.path.join(usr, path)
            if not os.path.isfile(full):
                faults.append("missing: /usr/" + path)
            elif executable and not os.access(full, os.X_OK):
                faults.append("not executable: /usr/" + path)
            return full

        for program in ("zilclient", "zil-tool"):
            need("bin/" + program, executable=True)
        entry = {}
        for line in open(need("share/applications/zilclient.desktop")):
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
        for key, value in (("Type", "Application"), ("Exec", "zilclient"), ("Icon", "zilclient")):
            if entry.get(key) != value:
                faults.append("desktop entry: %s=%s, expected %s" % (key, entry.get(key), value))
        if not entry.get("Name") or not entry.get("Categories", "").endswith(";"):
            faults.append("desktop entry: Name and Categories (ending in ';') are required")
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", os.path.join(usr, "share/applications/zilclient.desktop")],
                                   capture_output=True, text=True)
            if check.returncode != 0 or "error" in check.stdout:
                faults.append("desktop-file-validate: " + check.stdout.strip())
        need("share/icons/hicolor/scalable/apps/zilclient.svg")
        for size in ICON_SIZES:
            png = open(need("share/icons/hicolor/%dx%d/apps/zilclient.png" % (size, size)), "rb").read()
            if png[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", png[16:24]) != (size, size):
                faults.append("icon %d: not a %dx%d PNG" % (size, size, size))
        need("share/doc/zilclient/copyright")
        for page in ("zilclient.1.gz", "zil-tool.1.gz"):
            path = need("share/man/man1/" + page)
            text = gzip.open(path).read()
            check = subprocess.run(["man", "--warnings", "-l", "-"], input=text, capture_output=True,
                                   env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            if check.returncode != 0 or check.stderr.strip():
                faults.append("man %s: %s" % (page, check.stderr.decode(errors="replace").strip()))
        need("lib/systemd/system/zil-gateway@.service")
        need("lib/sysusers.d/zil-gateway.conf")
        need("lib/tmpfiles.d/zil-gateway.conf")
        usage = subprocess.run([os.path.join(usr, "bin", "zilclient"), "--help"], capture_output=True)
        if usage.returncode != 0 or b"MySQL=" not in usage.stdout:
            faults.append("installed zilclient --help: exit %d" % usage.returncode)

        # The unit verified where it names a program that exists: an install under its own prefix.
        prefix = os.path.join(tmp, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        unit = os.path.join(prefix, "lib", "systemd", "system", "zil-gateway@.service")
        if "ExecStart=%s/bin/zilclient " % prefix not in open(unit).read():
            faults.append("the unit's ExecStart does not name the installed program")
        if shutil.which("systemd-analyze"):
            verify = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True,
                                    env=dict(os.environ, MANPATH=os.path.join(prefix, "share", "man") + ":"))
            if verify.returncode != 0:
                faults.append("systemd-analyze verify: " + verify.stderr.decode(errors="replace").strip())
        else:
            faults.append("systemd-analyze is missing (Debian package systemd)")
    for fault in faults:
        print(fault)
    print("install tree: %s" % ("%d fault(s)" % len(faults) if faults else "ok"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
