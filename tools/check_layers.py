#!/usr/bin/env python3
"""Fails when a file includes a header of a library above its own.

The libraries under src/ are layered: each may use only those of a lower
layer (and itself). A file's library is the first folder of its path under
src/, tests/ or bench/; an include "x/..." names library x. src/main.cpp,
bench/, tests/equality and the end-to-end tests (tests/<library>/end_to_end_*
and their program_fixture.h, which start the whole program) sit above every
library. The same order is
checked against each library's DEPENDS list in its CMakeLists.txt.

Inside src/params the folders are layered the same way (PARAMS_FOLDERS):
a file in one may include only headers of its own folder or of a lower
one; the files at the top of src/params (the library's face) sit above
every folder. Where lower code must reach higher code, it calls a hook
declared in the lower folder and filled by the higher one (PARAMS_HOOKS);
no upward include is tolerated.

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
# src/params, bottom to top: the settings tree's rows and ids; texts and
# translations; the model and the instance's session; the parameter
# objects; the model's pages and lists, and the messages; presets and the
# display items; the value passes; the settings files; the services the
# model answers for the program.
PARAMS_FOLDERS = [
    ["tree"],
    ["texts"],
    ["model"],
    ["objects"],
    ["lists", "messages"],
    ["presets", "displays"],
    ["passes"],
    ["settings_files"],
    ["services"],
]

# The hooks by which a lower folder of params reaches a higher one: the
# lower folder's declaration (an interface or a virtual) and the file of the
# higher one that fills it.
PARAMS_HOOKS = [
    ("tree/tree_context.h", "services/device_services.h"),  # TreeServices
    ("tree/value_services.h", "services/device_services.h"),  # ValueServices
    ("passes/pass_reads.h", "services/device_services.h"),  # PassServices
    ("objects/parameter.h", "messages/warnings.h"),  # Parameter::vetoShow
]

RANK = {lib: rank for rank, layer in enumerate(LAYERS) for lib in layer}
TOP = len(LAYERS)

PARAMS_RANK = {f: rank for rank, layer in enumerate(PARAMS_FOLDERS) for f in layer}
PARAMS_TOP = len(PARAMS_FOLDERS)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/')
PARAMS_INCLUDE = re.compile(r'^\s*#\s*include\s+"params/([^"]+)"')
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


def params_folder(inner):
    """The params folder of a path inside src/params, or None at its top."""
    parts = inner.split("/")
    return parts[0] if len(parts) > 1 else None


def params_allowed(user, used):
    if user is None:
        return True  # the library's face uses every folder
    if used is None:
        return False  # no folder uses the face
    if user not in PARAMS_RANK or used not in PARAMS_RANK:
        return False  # a folder missing from the order
    return used == user or PARAMS_RANK[used] < PARAMS_RANK[user]


def check_params(root, faults):
    """The order of the folders inside src/params."""
    base = os.path.join(root, "src", "params")
    for folder, dirs, files in os.walk(base):
        dirs[:] = [d for d in dirs if d not in ("data", "fixtures")]
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            inner = os.path.relpath(path, base).replace(os.sep, "/")
            rel = os.path.relpath(path, root)
            user = params_folder(inner)
            if user is not None and user not in PARAMS_RANK:
                faults.append(f"{rel}: params/{user} is not in the order of params' folders")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = PARAMS_INCLUDE.match(line)
                    if not m:
                        continue
                    used = params_folder(m.group(1))
                    if params_allowed(user, used):
                        continue
                    where = f"params/{used}" if used else "the top of params"
                    faults.append(f"{rel}:{number}: params/{user} includes {m.group(1)}, "
                                  f"a header of {where}, a folder above or beside it")


def check_params_hooks(root, faults):
    """The hooks' files exist and each is installed above its declaration."""
    base = os.path.join(root, "src", "params")
    for declared, installed in PARAMS_HOOKS:
        for inner in (declared, installed):
            if not os.path.exists(os.path.join(base, inner)):
                faults.append(f"tools/check_layers.py: hook file src/params/{inner} is missing")
        lower, higher = params_folder(declared), params_folder(installed)
        if lower == higher or params_allowed(lower, higher):
            faults.append(f"tools/check_layers.py: hook {declared} is installed by {installed}, "
                          f"which is not above it")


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
    if os.path.isdir(os.path.join(root, "src", "params")):
        check_params(root, faults)
        # The hooks' table describes this project's own tree, not a fixture's.
        if os.path.exists(os.path.join(root, "tools", "check_layers.py")):
            check_params_hooks(root, faults)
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
