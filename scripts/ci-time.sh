#!/usr/bin/env bash
# Prints where a CI run's time went, from the logs .ci/run leaves
# (default build/ci-logs): per phase its wall time and CPU-seconds (user +
# system of the phase and everything it started) and per lane of the phase
# that runs the host and ARM lanes side by side, then per Makefile step
# with the wall time it would take on an idle 4- and 2-core machine run one
# after another, and the whole run's CPU time spread over 4 and 2 cores
# (what the lanes can come to when they keep every core busy); for
# each build the ninja step time split into compiling, linking and
# generating, and the slowest units; for each test run the slowest tests.
# Usage: scripts/ci-time.sh [LOG_FOLDER] [TOP]
set -euo pipefail
log="${1:-build/ci-logs}"
top="${2:-15}"
[ -f "$log/phases" ] || { echo "no phases in $log: run .ci/run first" >&2; exit 1; }
python3 - "$log" "$top" "$0" <<'PY'
import os, re, sys

log, top = sys.argv[1], int(sys.argv[2])

def read_time(name):
    path = os.path.join(log, name + ".time")
    if not os.path.exists(path):
        return None
    fields = {}
    for line in open(path, errors="replace"):
        key, _, value = line.strip().rpartition(": ")
        fields[key] = value
    wall = fields.get("Elapsed (wall clock) time (h:mm:ss or m:ss)", "0:0")
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    cpu = float(fields.get("User time (seconds)", 0)) + float(fields.get("System time (seconds)", 0))
    return seconds, cpu, fields.get("Maximum resident set size (kbytes)", "?")

def mmss(s):
    return "%d:%02d" % (s // 60, s % 60)

phases = [p.strip() for p in open(os.path.join(log, "phases")) if p.strip()]
cores = open(os.path.join(log, "cores")).read().strip() if os.path.exists(os.path.join(log, "cores")) else "?"
print("CI run in %s (%s cores seen)" % (log, cores))
print("%-16s %9s %8s %10s" % ("phase", "wall", "wall s", "CPU s"))
total_wall = total_cpu = 0.0
for p in phases:
    t = read_time(p)
    if t is None:
        print("%-16s %9s" % (p, "(not run)"))
        continue
    total_wall += t[0]
    total_cpu += t[1]
    print("%-16s %9s %8.0f %10.0f" % (p, mmss(t[0]), t[0], t[1]))
print("%-16s %9s %8.0f %10.0f" % ("total", mmss(total_wall), total_wall, total_cpu))
lanes_path = os.path.join(log, "lanes")
lanes = [l.strip() for l in open(lanes_path) if l.strip()] if os.path.exists(lanes_path) else []
for l in lanes:
    t = read_time(l)
    if t is not None:
        print("  lane %-11s %9s %8.0f %10.0f  (side by side: lanes overlap)" % (l, mmss(t[0]), t[0], t[1]))

# The Makefile's steps (timed when CI_LOG_DIR is set) and how each one's
# wall time on an idle machine of N cores follows from its CPU time: "jobs"
# keeps every core busy (CPU / N), "two" runs two at a time (CPU / min(2, N)),
# "one" is a single process (its CPU time), "clock" runs against the clock
# (its measured wall time).
steps = [("host-configure", "one"), ("host-build", "jobs"), ("host-tests", "jobs"),
         ("host-realtime", "clock"), ("host-sound", "two"), ("arm-configure", "one"),
         ("arm-build", "jobs"), ("arm-tests", "jobs"), ("arm-tests-short", "jobs"),
         ("arm-tests-later", "jobs"), ("arm-tests-alone", "one"), ("o3-configure", "one"),
         ("o3-build", "jobs"), ("equality", "one"), ("fuzz-configure", "one"),
         ("fuzz-build", "jobs"), ("fuzz-run", "one"), ("tsan-configure", "one"),
         ("tsan-build", "jobs"), ("tsan-tests", "jobs"), ("tsan-scripts", "jobs")]
def estimate(how, wall, cpu, n):
    return {"jobs": cpu / n, "two": cpu / min(2, n), "one": cpu, "clock": wall}[how]
timed = [(name, how, read_time(name)) for name, how in steps]
timed = [(name, how, t) for name, how, t in timed if t is not None]
if timed:
    print()
    print("%-16s %9s %10s %12s %12s" % ("step", "wall", "CPU s", "idle 4 cores", "idle 2 cores"))
    sums = [0.0, 0.0, 0.0, 0.0]
    for name, how, (wall, cpu, _) in timed:
        e4, e2 = estimate(how, wall, cpu, 4), estimate(how, wall, cpu, 2)
        for i, v in enumerate((wall, cpu, e4, e2)):
            sums[i] += v
        print("%-16s %9s %10.0f %12s %12s" % (name, mmss(wall), cpu, mmss(e4), mmss(e2)))
    rest = total_cpu - sums[1]
    print("%-16s %9s %10.0f %12s %12s" % ("other (deps)", mmss(max(0.0, total_wall - sums[0])), max(0.0, rest),
                                         mmss(max(0.0, rest)), mmss(max(0.0, rest))))
    print("%-16s %9s %10.0f %12s %12s" % ("total", mmss(total_wall), total_cpu,
                                         mmss(sums[2] + max(0.0, rest)), mmss(sums[3] + max(0.0, rest))))
    if lanes:
        print("(the lanes ran these steps side by side: their wall times overlap)")
    print("%-16s %9s %10.0f %12s %12s" % ("all cores busy", "", total_cpu, mmss(total_cpu / 4), mmss(total_cpu / 2)))

def kind(output):
    if output.endswith((".o", ".obj")):
        return "compile"
    if output.endswith(".gch") or output.endswith(".pch"):
        return "compile"
    base = os.path.basename(output)
    if output.endswith(".a") or base.startswith(("test_", "bench_", "fuzz_")) or base in ("quillon", "signature") or "." not in base:
        return "link"
    return "generate"

for build in ("test", "test-arm", "host", "arm", "fuzz", "tsan"):
    path = os.path.join(log, build + ".ninja_log")
    if not os.path.exists(path):
        continue
    steps = {}
    for line in open(path):
        if line.startswith("#"):
            continue
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 4:
            continue
        start, end, output = int(parts[0]), int(parts[1]), parts[3]
        steps[output] = (end - start) / 1000.0   # the last run of a step counts
    sums = {"compile": 0.0, "link": 0.0, "generate": 0.0}
    for output, s in steps.items():
        sums[kind(output)] += s
    busy = sum(sums.values()) or 1.0
    print()
    print("%s: %d steps, %.0f step-seconds: compile %.0f (%.0f %%), link %.0f (%.0f %%), generate %.0f"
          % (build, len(steps), busy, sums["compile"], 100 * sums["compile"] / busy,
             sums["link"], 100 * sums["link"] / busy, sums["generate"]))
    units = sorted(((s, o) for o, s in steps.items() if kind(o) == "compile"), reverse=True)
    over = [u for u in units if u[0] > 45]
    print("  units over 45 s: %d" % len(over))
    for s, o in units[:top]:
        print("  %7.1f s  %s" % (s, re.sub(r"CMakeFiles/[^/]+\.dir/", "", o)))
    links = sorted(((s, o) for o, s in steps.items() if kind(o) == "link"), reverse=True)[:5]
    print("  slowest links: " + ", ".join("%s %.0f s" % (os.path.basename(o), s) for s, o in links))

line_re = re.compile(r"Test\s+#\d+: (\S+) \.+.*?(Passed|Failed|\*\*\*\w+|Not Run)\s+([\d.]+) sec")
# The host's real-time group by its lanes (the Makefile's test-realtime,
# from the patterns in tests/ of the tree this script is in): the busy
# window tests, the light ones beside them, and those that run alone after
# both, one at a time. The group's wall time is at least the longer lane's
# test-seconds over its places plus the alone ones'.
def realtime_split(tests):
    tree = os.path.join(os.path.dirname(os.path.abspath(sys.argv[3])), "..", "tests")
    try:
        pattern, busy, alone = (re.compile(open(os.path.join(tree, name)).read().strip())
                                for name in ("realtime_tests.txt", "realtime_busy.txt",
                                             "realtime_alone.txt"))
    except OSError:
        return
    lanes = {"busy": [], "light": [], "alone": []}
    for t in tests:
        if pattern.search(t[1]):
            lane = "alone" if alone.search(t[1]) else "busy" if busy.search(t[1]) else "light"
            lanes[lane].append(t)
    print("  real-time group: " + ", ".join(
        "%s %d tests %.0f s (longest %.0f s)" % (lane, len(ts), sum(t[0] for t in ts),
                                                max([t[0] for t in ts] or [0]))
        for lane, ts in lanes.items()))

# Per log, by the build folder each ctest call ran in: the ARM lane's log
# holds the emulated tests and, after them, the thread sanitizer's, which
# are no emulated test-seconds.
project_re = re.compile(r"^Test project (\S+)")
for run in ("test", "test-arm", "host", "arm"):
    path = os.path.join(log, run + ".log")
    if not os.path.exists(path):
        continue
    by_folder, folder = {}, None
    for line in open(path, errors="replace"):
        p = project_re.match(line)
        if p:
            folder = os.path.basename(p.group(1).rstrip("/"))
            continue
        m = line_re.search(line)
        if m:
            by_folder.setdefault(folder, []).append((float(m.group(3)), m.group(1), m.group(2)))
    for folder, tests in by_folder.items():
        tests.sort(reverse=True)
        long = [t for t in tests if t[0] >= 10]
        print()
        print("%s: %d tests, %.0f test-seconds; %d take 10 s or more (%.0f s together)"
              % (run if len(by_folder) == 1 or folder is None else "%s (build/%s)" % (run, folder),
                 len(tests), sum(t[0] for t in tests), len(long), sum(t[0] for t in long)))
        for s, name, status in tests[:top]:
            print("  %7.1f s  %s%s" % (s, name, "" if status == "Passed" else "  " + status))
        if run == "host":
            realtime_split(tests)

# Last, so that the end of a failed run's output says why: each failed
# test's own lines that name a failure (ctest prints a failed test's output
# after its result line, up to the next test's start or result).
telling = re.compile(r"FAIL|Fail|fail|Expected|Which is|Value of|Actual|rror|Sanitizer|Timeout|Killed|Traceback|abort")
next_re = re.compile(r"^\s*(Start\s+\d+:|\d+/\d+ Test\s+#)")
for run in ("host", "arm", "test", "test-arm"):
    path = os.path.join(log, run + ".log")
    if not os.path.exists(path):
        continue
    failed, name, kept = [], None, []
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        m = line_re.search(line)
        if m or next_re.match(line):
            if name:
                failed.append((name, kept))
            name, kept = None, []
            if m and m.group(2) not in ("Passed", "***Skipped"):
                name = "%s  %s" % (m.group(1), m.group(2))
            continue
        if name and telling.search(line) and len(kept) < 12:
            kept.append(line[:200])
    if name:
        failed.append((name, kept))
    if failed:
        print()
        print("%s: why %d test(s) failed" % (run, len(failed)))
        for name, kept in failed[:10]:
            print("  " + name)
            for line in kept:
                print("    " + line)
PY
