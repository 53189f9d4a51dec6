#!/usr/bin/env python3
"""The "CPU threads" choice of the CPU page on the running program.

cpu_threads_test.py QUILLON: the program on a first start (no settings file)
under a private Xvfb. Through "/json" the choice reads the machine's start
count (the processors the program may use, at least one, at most two:
from two processors on two) and the process runs that many processing threads. Set to 3, the
program makes the third thread (and its chain's worker) and its per-thread
CPU meter gets readings; the meter of a fourth stays empty. After a restart
on the saved settings the choice and the threads are still 3.
"""

import os
import sys
import time

import program_session
import xdriver

THREADS = 4042  # "CPU threads"
THREAD_METER = 21046  # "Thread 1"; the next six follow


def named_threads(pid):
    """Counts of the process's threads by name (the system keeps 15
    characters: the processing threads of both paths share one)."""
    counts = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return counts
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
        except OSError:
            continue
        counts[name] = counts.get(name, 0) + 1
    return counts


def meter_reading(d, index):
    member = d.request({str(THREAD_METER + index): {}}).get(str(THREAD_METER + index), {})
    try:
        return float(member.get("main", "nan"))
    except (TypeError, ValueError):
        return float("nan")


def main():
    check = program_session.Checks()
    start = min(max(len(os.sched_getaffinity(0)), 1), 2)
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        pid = program.process.pid
        shown = d.value(THREADS)
        check("the choice starts at %d" % start, shown == str(start), "read %r" % (shown,))
        chains = lambda: named_threads(pid).get("ProcessingChain", 0)
        check("%d chain workers run" % start,
              xdriver.wait_for(lambda: chains() == start, 30), named_threads(pid))
        before = named_threads(pid).get("ProcessingThrea", 0)
        if start < 3:
            idle = meter_reading(d, 2)
            check("thread 3's meter is empty at %d threads" % start, idle == 0.0,
                  "read %r" % (idle,))

        d.request({str(THREADS): {"new_value": "3"}})
        shown = d.value(THREADS)
        check("the choice shows 3", shown == "3", "read %r" % (shown,))
        check("a third chain worker runs", xdriver.wait_for(lambda: chains() == 3, 30),
              named_threads(pid))
        # The slot's thread is made once its chain is whole.
        processing = lambda: named_threads(pid).get("ProcessingThrea", 0)
        check("a processing thread more",
              xdriver.wait_for(lambda: processing() == before + 3 - start, 30),
              "%d before, %d after" % (before, processing()))
        check("thread 3's meter reads", xdriver.wait_for(lambda: meter_reading(d, 2) > 0, 30),
              "read %r" % (meter_reading(d, 2),))
        fourth = meter_reading(d, 3)
        check("thread 4's meter stays empty", fourth == 0.0, "read %r" % (fourth,))
        check("program stopped", program.stop() == 0)

        check("program started again", program.start())
        d = program.driver
        pid = program.process.pid
        shown = d.value(THREADS)
        check("the saved choice is 3", shown == "3", "read %r" % (shown,))
        check("three chain workers run", xdriver.wait_for(lambda: chains() == 3, 30),
              named_threads(pid))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
