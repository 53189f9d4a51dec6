#!/usr/bin/env python3
"""Fails when a file includes a header of a library above its own.

The libraries under src/ are layered: each may use only those of a lower
layer (and itself). A file's library is the first folder of its path under
src/, tests/ or bench/; an include "x/..." names library x. src/main.cpp,
bench/, tests/equality and the end-to-end tests (tests/<library>/end_to_end_*
and their program_fixture.h, which start the whole program) sit above every
library. The same order is
checked against each library's DEPENDS list in its CMakeLists.txt.

Usage: check_layers.py ROOT   (exit 1 and one line per fault on a fault)
"""
import os
import re
import sys

# Bottom to top. Libraries on one line form one layer and may not use each
# other.
LAYERS = [
    ["runtime"],
    ["dsp"],
    ["dynamics"],
    ["settings"],
    ["blocks"],
    ["multiband"],
    ["clipper"],
    ["fm"],
    ["processing"],
    ["audio_io", "mpx_ip"],
    ["params"],
    ["remote", "gui"],
]
RANK = {lib: rank for rank, layer in enumerate(LAYERS) for lib in layer}
TOP = len(LAYERS)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/')
DEPENDS = re.compile(r'ql_library\(\s*([a-z_0-9]+)([^)]*)\)', re.S)
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def owner(rel):
    """The library a file belongs to, or None when it sits above them all."""
    parts = rel.split(os.sep)
    if parts[0] == "tests" and (parts[-1].startswith("end_to_end")
                                or parts[-1] == "program_fixture.h"):
        return None
    if parts[0] in ("src", "tests") and len(parts) > 2 and parts[1] in RANK:
        return parts[1]
    return None


def allowed(user, used):
    if used not in RANK:
        return True  # a system or third-party header
    if user is None:
        return True
    return used == user or RANK[used] < RANK[user]


def check(root):
    faults = []
    for top in ("src", "tests", "bench"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in ("data", "fixtures")]
            for name in sorted(files):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if name.endswith(SOURCE_ENDINGS):
                    user = owner(rel)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for number, line in enumerate(f, 1):
                            m = INCLUDE.match(line)
                            if m and not allowed(user, m.group(1)):
                                faults.append(f"{rel}:{number}: {user} includes a header of "
                                              f"{m.group(1)}, a library above or beside it")
                elif name == "CMakeLists.txt" and top == "src":
                    with open(path, encoding="utf-8") as f:
                        for m in DEPENDS.finditer(f.read()):
                            lib, rest = m.group(1), m.group(2)
                            words = rest.split()
                            deps = []
                            if "DEPENDS" in words:
                                for w in words[words.index("DEPENDS") + 1:]:
                                    if w.isupper():
                                        break
                                    deps.append(w)
                            for dep in deps:
                                if lib not in RANK or not allowed(lib, dep):
                                    faults.append(f"{rel}: {lib} depends on {dep}, a library "
                                                  f"above or beside it")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or dependencies against the layer order")
        return 1
    print("layer order kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
