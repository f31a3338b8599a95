#!/usr/bin/env python3
"""Holds the libraries under src/ to the order of docs/architecture.md: a file
includes only its own library and those before it, and CMakeLists.txt links
each library with exactly the libraries its files include.

usage: check_layers.py [root of the tree, default: the one holding this script]
Prints every offence and exits 1 when there is one.
"""
import os
import re
import sys


def check(root):
    doc = open(os.path.join(root, "docs", "architecture.md")).read()
    order = re.search(r"in this order:(.*?)\.\s", doc, re.S).group(1)
    rank = {}
    for i, group in enumerate(re.sub(r"\([^)]*\)", "", order).split(";")):
        for name in group.split(","):
            rank[name.strip()] = i

    def library(path):
        """The library a path under src/ belongs to (the longest folder named)."""
        known = [name for name in rank if path == name or path.startswith(name + "/")]
        return max(known, key=len) if known else None

    offences, used = [], {}
    src = os.path.join(root, "src")
    for folder, _, files in sorted(os.walk(src)):
        own = library(os.path.relpath(folder, src))
        for file in sorted(f for f in files if f.endswith((".h", ".cpp"))):
            path = os.path.relpath(os.path.join(folder, file), root)
            if own is None:
                offences.append("%s: its folder is not in the order of docs/architecture.md" % path)
                continue
            used.setdefault(own, set())
            for number, line in enumerate(open(os.path.join(root, path), errors="replace"), 1):
                included = re.match(r'\s*#\s*include\s+"([^"]+/[^"/]+)"', line)
                if not included:
                    continue
                target = library(os.path.dirname(included.group(1)))
                if target is None or (target != own and rank[target] >= rank[own]):
                    offences.append("%s:%d: %s includes %s, which is not before it in docs/architecture.md"
                                    % (path, number, own, included.group(1)))
                elif target != own:
                    used[own].add(target)

    cmake = open(os.path.join(root, "CMakeLists.txt")).read()
    libraries = re.findall(r"^zil_library\(\s*(\w+)\s+([^\s)]+)([^)]*)\)", cmake, re.M)
    folder_of = {name: folder for name, folder, _ in libraries}
    for name, folder, links in libraries:
        linked = {folder_of.get(link, link) for link in links.split() if link.startswith("zil_")}
        for extra in sorted(linked - used.get(folder, set())):
            offences.append("CMakeLists.txt: %s links %s, which src/%s does not include" % (name, extra, folder))
        for missing in sorted(used.get(folder, set()) - linked):
            offences.append("CMakeLists.txt: src/%s includes %s, which %s does not link" % (folder, missing, name))
    return offences


if __name__ == "__main__":
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = check(root)
    for offence in found:
        print(offence, file=sys.stderr)
    sys.exit(1 if found else 0)
