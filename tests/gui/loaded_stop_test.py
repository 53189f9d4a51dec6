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

Then the X server goes away under the running program, as when it is
restarted or the operator's session ends, while the program plays a tone
from its FFmpeg input. Xlib's own handler called exit(1), and the station
went off air with its window. The program runs on without it: it says so
once ("Running without GUI."), with no other word from Xlib or the window,
its web server answers, its input keeps being taken in real time (the
processing and the output go on), and SIGTERM then ends it with status 0
within 90 s, without an abort or a sanitizer report.
"""

import os
import shutil
import subprocess
import sys
import threading
import time

import program_session
import xdriver

RUNS = 3
LOOPS = 8
BOUND_S = 90
SETTING = 5313  # "Input lowpass frequency": any value the web server gives
# What the program says once when its display goes away.
LOST_LINE = "broken. Running without GUI."


def confine(pid, cpus):
    """Every thread of PID on CPUS (those it starts later inherit it)."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(task), cpus)
        except OSError:
            pass  # a thread that ended meanwhile


def main():
    check = program_session.Checks()
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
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
        tone = os.path.join(session.work, "tone.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=1000:r=48000:d=600", "-ac", "2", tone], check=True)
        program_session.configure_ffmpeg_input(program, tone)
        if not check("program started (X server to go)", program.start()):
            return 1
        d = program.driver
        check("the tone is taken before the X server goes",
              program_session.programme_fed(program, 2.0), program.output()[-2000:])
        session.xvfb.process.kill()
        session.xvfb.process.wait()
        said = xdriver.wait_for(lambda: LOST_LINE in program.output() or not program.running(),
                                BOUND_S, pause=0.1)
        out = program.output()
        check("the X server gone: the program says it runs on without its window",
              bool(said) and program.running() and out.count(LOST_LINE) == 1,
              "running %s; %s" % (program.running(), out.splitlines()[-4:]))
        # Fed in real time from here: a processing stopped with the window
        # would take no more than the pipe holds.
        fed = program_session.fed_seconds(program)
        check("the X server gone: the input is still taken (the processing runs on)",
              program.running() and program_session.programme_fed(program, fed + 3.0),
              "%.1f s fed at the loss, %.1f s now" % (fed, program_session.fed_seconds(program)))
        answer = "the program ended"
        try:
            if program.running():
                answer = d.request({str(SETTING): {}}, timeout=30).get(str(SETTING), {})
        except OSError as e:
            answer = e
        check("the X server gone: the web server answers", isinstance(answer, dict) and
              "value" in answer, answer)
        began = time.monotonic()
        code = program.stop(timeout=BOUND_S)
        took = time.monotonic() - began
        out = program.output()
        print("     without the X server: stopped in %.1f s" % took, flush=True)
        check("the X server gone: SIGTERM ends the program with status 0 within %d s" % BOUND_S,
              code == 0, "status %s after %.1f s; %s" % (code, took, out.splitlines()[-4:]))
        # From the loss to the end: the stop's words too.
        after = out[out.index(LOST_LINE):] if LOST_LINE in out else ""
        noise = [line for line in after.splitlines()
                 if any(word in line for word in (
                     "Xlib", "XGetGeometry", "X error", "Did not wait", "did not stop",
                     "did not end", "left running", "left open", "left to the message loop"))]
        check("the X server gone: nothing more from Xlib or the window",
              after.count("Running without GUI.") == 1 and not noise, noise[:5])
        check("the X server gone: no abort and no sanitizer report",
              "terminate called" not in out and "Sanitizer" not in out, out[-3000:])
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
