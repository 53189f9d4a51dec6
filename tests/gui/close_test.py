#!/usr/bin/env python3
"""Closing the running program's window, as the window manager's close
button does (WM_DELETE_WINDOW).

close_test.py QUILLON: "--help" prints the usage and ends. The close
request asks the question in the window
and processing goes on; "No" keeps the program running; "Yes" (clicked where the
pointer rests after a window manager's configure and the repaint it
brings) stops it on its normal path within 5 s, exit code 0, with its settings saved: a value
set before the close is there after a restart. The FFmpeg input plays a
tone meanwhile: its FFmpeg runs with SIGTERM and SIGINT unblocked (a mask
taken over from the program's threads made the stop wait out the seconds
before SIGKILL), and it is gone once the program is.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import time

import program_session
import xdriver
from xdriver import x11

SETTING = 5313  # "Input lowpass frequency", 0 to 150 Hz
STOP_SIGNALS = (1 << (15 - 1)) | (1 << (2 - 1))  # SIGTERM, SIGINT in /proc's masks


def ffmpeg_children(pid):
    """The FFmpeg processes whose parent is PID: {pid: blocked signal mask}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if fields.get("Name", "").strip() == "ffmpeg" and int(fields["PPid"]) == pid:
            found[int(entry)] = int(fields["SigBlk"].strip(), 16)
    return found


class _Configure(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("above", ctypes.c_ulong), ("override_redirect", ctypes.c_int),
                ("pad", ctypes.c_long * 16)]


def send_configure(d, window):
    """The ConfigureNotify a window manager sends a window it moved without
    resizing it: its place on the screen, its size unchanged."""
    x, y, width, height = xdriver.window_geometry(d, window)
    event = _Configure()
    event.type, event.event, event.window = 22, window, window  # ConfigureNotify
    event.x, event.y, event.width, event.height = x, y, width, height
    x11.XSendEvent(d.display, window, 0, 1 << 17,  # StructureNotifyMask
                   ctypes.cast(ctypes.byref(event), ctypes.POINTER(xdriver._Event)))
    x11.XSync(d.display, 0)


def main():
    check = program_session.Checks()
    # "--help" prints the usage and ends; it starts nothing.
    try:
        helped = subprocess.run([sys.argv[1], "--help"], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, DISPLAY=":59998"))
        check("--help prints the usage and ends with 0",
              helped.returncode == 0 and "Usage: quillon" in helped.stdout and
              "Running without GUI" not in helped.stdout + helped.stderr,
              (helped.returncode, helped.stdout[-200:]))
    except subprocess.TimeoutExpired:
        check("--help prints the usage and ends with 0", False, "still running after 60 s")
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        tone = os.path.join(session.work, "tone.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=1000:r=48000:d=600", "-ac", "2", tone], check=True)
        program_session.configure_ffmpeg_input(program, tone)
        # A start page without meters: the checks compare the page before
        # the question with the page after it (the overview's bars move
        # with their stages, in silence too).
        d, corner = session.start_on_structure(
            check, {"pages": [program_session.structure_page(23044, "/", [SETTING], home=True)]})
        window = xdriver.find_window(d)
        check("window found", window != 0)
        children = xdriver.wait_for(lambda: ffmpeg_children(program.process.pid), 30) or {}
        check("the FFmpeg input runs", bool(children))
        check("its FFmpeg takes SIGTERM and SIGINT (not blocked)",
              children and all(mask & STOP_SIGNALS == 0 for mask in children.values()),
              {p: hex(m) for p, m in children.items()})

        # "No" keeps everything running.
        before = d.settle(box=d.page)
        xdriver.request_close(d, window)
        picture, runs = program_session.question_buttons(d, before)
        session.screenshot("close-question")
        check("the close request asks", picture is not None and len(runs) >= 4, runs)
        if picture is None or len(runs) < 4:
            return 1
        check("the question is legible", min(r.contrast for r in runs) >= 4.5, runs)
        # Title, question, then the answers No, Yes, Yes and don't ask again.
        no, yes = program_session.answers(runs)
        time.sleep(1)
        check("processing goes on while it asks", program.running())
        d.click(*no)
        d.move(*corner)
        gone = xdriver.wait_for(lambda: d.capture().differs(before, box=d.page) is None, 10)
        check("No closes the question", bool(gone))
        time.sleep(2)
        check("No keeps the program running", program.running())

        # "Yes" stops it, with the settings saved.
        # The page once it shows the new value: the question is then the
        # only change to come.
        shown = d.capture()
        d.request({str(SETTING): {"new_value": "42"}})
        before = d.redrawn(shown, seconds=30, box=d.page)
        xdriver.request_close(d, window)
        picture, runs = program_session.question_buttons(d, before)
        check("the second close request asks again", picture is not None and len(runs) >= 4)
        if picture is None or len(runs) < 4:
            return 1
        # Yes as an operator clicks it where the pointer already rests,
        # after the window manager told the window its place again (a
        # configure of the same size, as one sends when it moves the frame)
        # and the window repainted for it: the press must land on Yes, not
        # where the pointer was before the repaint forgot it.
        yes = program_session.answers(runs)[1]
        d.move(*yes)
        if xdriver.record_available(d):
            # The repaint is the whole window's, from its top row.
            record = xdriver.RequestRecord(d, window)
            record.start()
            width = xdriver.window_geometry(d, window)[2]
            send_configure(d, window)
            repainted = xdriver.wait_for(lambda: any(
                image[1] == width and image[3:] == (0, 0) for image in record.images), 30,
                pause=0.1)
            record.stop()
            record.close()
            check("the window repaints after a configure", bool(repainted), record.images[:5])
        else:
            print("     the X server has no RECORD extension: the repaint is not waited for")
            check("the X server records the window's requests (RECORD)",
                  not os.environ.get("QL_NO_SKIPS"))
            send_configure(d, window)
        d.button(1, True)
        time.sleep(0.05)
        d.button(1, False)
        clicked = time.monotonic()
        ended = xdriver.wait_for(lambda: not program.running(), 60.0)
        took = time.monotonic() - clicked
        check("Yes stops the program", bool(ended), "%.1f s" % took)
        print("     stopped %.2f s after Yes" % took)
        code = program.stop(timeout=30)
        if not check("exit code 0 after Yes", code == 0, code):
            print("--- log of that run\n" + program.output()[-4000:])
        left = [p for p in children if os.path.exists("/proc/%d" % p) and
                open("/proc/%d/stat" % p).read().split(") ")[-1][0] != "Z"]
        check("its FFmpeg ended with it", not left, left)
        check("no sanitizer report", "Sanitizer" not in program.output())
        check("settings file written", os.path.exists(os.path.join(program.home, ".quillon.rc")))

        check("program started again", program.start())
        d = program.driver
        value = d.request({str(SETTING): {}})[str(SETTING)]["value_text"].strip()
        check("the value set before the close survived", value == "42 Hz", value)
        # The reference: the same program's plain stop in the same run, which
        # a loaded machine stretches alike. Yes stops within 5 s, or no
        # slower than twice that stop (a stop that waited out a time-out of
        # its own took far more than either).
        stopping = time.monotonic()
        code = program.stop()
        plain = time.monotonic() - stopping
        check("second run stopped cleanly", code == 0, code)
        print("     a plain stop took %.2f s" % plain)
        check("Yes stops the program within 5 s, or twice a plain stop's %.1f s" % plain,
              bool(ended) and took <= max(5.0, 2.0 * plain), "%.1f s" % took)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
