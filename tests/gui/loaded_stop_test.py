#!/usr/bin/env python3
"""SIGTERM to the program with its window on a loaded machine, as a
station's service manager stops it: the program, its X server and eight
busy loops share two CPUs, and the pointer keeps moving over the window, so
the window's message loop has events to handle (and round trips to wait
for) when the stop comes. Its loop then missed its 2 s join now and then,
and the cancel that followed ended the program with SIGABRT ("terminate
called without an active exception"). Three stops, each with status 0
within 90 s (the window's own waits, 2 s for its last event and 2 s plus
8 s for the loop, are far inside it), no abort, no sanitizer report. How
long each took is printed; what a loaded machine makes of it is not judged.

Then the X server goes away under the running program. Xlib's own
handler called exit(1) on the message loop's thread, whose static objects
were then destroyed there under the threads still running: the loop's
thread object waited 2 s for its own thread, cancelled it inside the
destructor, and the program died of SIGABRT (with that fixed, the thread
registry was freed under a thread leaving it). It ends with status 1
within 90 s, without an abort or a sanitizer report.
"""

import os
import subprocess
import sys
import threading
import time

import program_session

RUNS = 3
LOOPS = 8
BOUND_S = 90


def confine(pid, cpus):
    """Every thread of PID on CPUS (those it starts later inherit it)."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(task), cpus)
        except OSError:
            pass  # a thread that ended meanwhile


def main():
    check = program_session.Checks()
    allowed = sorted(os.sched_getaffinity(0))
    cpus = set(allowed[-2:])
    with program_session.Session(sys.argv[1]) as session:
        confine(session.xvfb.process.pid, cpus)
        program = session.program
        for run in range(1, RUNS + 1):
            if not check("program started (run %d)" % run, program.start()):
                return 1
            d = program.driver
            confine(program.process.pid, cpus)
            loops = [subprocess.Popen(["taskset", "-c", ",".join(map(str, sorted(cpus))),
                                       "sh", "-c", "while :; do :; done"]) for _ in range(LOOPS)]
            moving = threading.Event()
            moving.set()

            def keep_moving():
                step = 0
                while moving.is_set():
                    step += 1
                    d.move(100 + (step * 37) % (d.width - 200), 100 + (step * 23) % (d.height - 200))
                    time.sleep(0.002)

            mover = threading.Thread(target=keep_moving, daemon=True)
            mover.start()
            try:
                time.sleep(2)
                began = time.monotonic()
                code = program.stop(timeout=BOUND_S)
                took = time.monotonic() - began
            finally:
                moving.clear()
                mover.join(10)
                for loop in loops:
                    loop.kill()
                    loop.wait()
            out = program.output()
            notes = [line for line in out.splitlines()
                     if "did not stop" in line or "left running" in line or "left open" in line]
            print("     run %d: stopped in %.1f s %s" % (run, took, notes), flush=True)
            check("run %d: SIGTERM under load ends with status 0 within %d s" % (run, BOUND_S),
                  code == 0, "status %s after %.1f s" % (code, took))
            check("run %d: no abort and no sanitizer report" % run,
                  "terminate called" not in out and "Sanitizer" not in out, out[-3000:])
        if not check("program started (X server to go)", program.start()):
            return 1
        session.xvfb.process.kill()
        session.xvfb.process.wait()
        try:
            code = program.process.wait(BOUND_S)
        except subprocess.TimeoutExpired:
            code = None
        out = program.output()
        check("the X server gone: the program ends with status 1", code == 1,
              "status %s; %s" % (code, out.splitlines()[-4:]))
        check("the X server gone: no abort and no sanitizer report",
              "terminate called" not in out and "Sanitizer" not in out, out[-3000:])
        if code is None:
            program.stop(timeout=10)
        else:
            program.process = None
            program.log.close()
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
