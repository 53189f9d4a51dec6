#!/usr/bin/env python3
"""Checks that a build folder's compiles can be found in ccache from a clone
in another folder: ccache (CCACHE_BASEDIR) writes the clone's paths in the
include folders, the source and the output as relative ones, but not those
in a definition (-DNAME="/clone/...") nor in a batch's text (#include
"/clone/src/..."), and a batch that holds either is compiled anew in every
clone, with all of its units.

Fails when a unity batch (a source under a Unity/ folder) names the clone
(CLONE, the source or build folder's common root) in its definitions, or
includes a unit by an absolute path; a unit compiled alone that names the
clone is listed but passes (one unit, not sixteen). --allow TARGET... lets
the batches of those programs name it (given with the reason where the
test is declared).

Usage: check_relocatable.py BUILD_FOLDER CLONE [--allow TARGET...]
"""

import os
import re
import sys


def compiles(build):
    """The compile edges of BUILD's build.ninja: (output, input, variables)."""
    edges, current = [], None
    with open(os.path.join(build, "build.ninja"), errors="replace") as f:
        for line in f:
            if line.startswith("build "):
                m = re.match(r"build (\S+): (C(?:XX)?_COMPILER__\S+) (\S+)", line)
                current = None
                if m:
                    current = (m.group(1), m.group(3), {})
                    edges.append(current)
            elif current and line.startswith("  "):
                key, _, value = line.strip().partition(" = ")
                current[2][key] = value
            else:
                current = None
    return edges


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    build, clone = argv[1], argv[2].rstrip("/")
    allowed = set(argv[4:]) if len(argv) > 3 and argv[3] == "--allow" else set()
    failures, alone = [], []
    for output, source, variables in compiles(build):
        batch = re.search(r"(^|/)Unity/", source) is not None
        target = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
        target = target.group(1) if target else "?"
        named = sorted(set(re.findall(r"-D(\w+)=\S*" + re.escape(clone), variables.get("DEFINES", ""))))
        if named:
            line = "%s: %s name the clone's folder" % (output, ", ".join(named))
            if batch and target not in allowed:
                failures.append(line)
            else:
                alone.append(line)
        if batch:
            path = source if os.path.isabs(source) else os.path.join(build, source)
            with open(path, errors="replace") as f:
                for number, text in enumerate(f, 1):
                    if re.match(r'\s*#\s*include\s+"/', text):
                        failures.append("%s:%d: includes a unit by its absolute path" % (source, number))
                        break
    for line in alone:
        print("alone or allowed: " + line)
    for line in failures:
        print(line)
    if failures:
        print("%d batches a clone in another folder cannot find in ccache" % len(failures))
        return 1
    print("every batch is found from a clone in another folder")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
