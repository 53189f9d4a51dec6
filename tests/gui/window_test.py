#!/usr/bin/env python3
"""The main window's start, pace and place, through the running program.

window_test.py QUILLON, under private Xvfb servers at 1424x872:
- a configured station: the program's own full settings file (written by
  its first run, with a tone through its FFmpeg input). At the next start
  the window's first picture is there within 1 s of the window mapping,
  never an empty (black) window while the pages are built; a restart opens
  the page shown at the stop (the overview, as on the first start);
- the frame rate: "/json" reads the frame-rate setting the window runs at
  (30.0); the window's frames, stamped by the X server (RECORD), come at
  more than 10 a second, set to 10 no more than a 10-a-second cadence can
  give, set back to 30 faster again;
- under a window manager (openbox): a size and place given through the
  window manager, stopped with the close question's Yes, are the window's
  at the next start; so is the maximised state (by a double click on the
  title bar), and un-maximising then gives back the size it had before;
- a window manager started after the window: maximised through it, the
  settings file holds maximised and a place on the screen (not the
  maximised size at -1000, -1000 un-maximised), and the next start is
  maximised; the log of that run holds no widget message refused off the
  message loop's thread nor a page looked for at the stop, and the missing
  DPI resource once.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

import program_session
import xdriver
from xdriver import x11

FRAMERATE = 7167
FIRST_FRAME_BUDGET = 1.0  # seconds from the window mapping to its first picture


def overview_captions(picture):
    """Where the overview shows its gain-reduction captions (AGC, Multiband,
    WB, BC, Clip), left of their meters: still while the meters move. It
    starts below the output meter, whose bars reach row 133 and are empty
    until the programme arrives (late on a loaded machine's first start)."""
    x0 = xdriver.page_area(picture)[0]
    return x0, 140, x0 + 150, 300


def tone(path, seconds):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=48000:duration=%d" % seconds, "-af",
                    "volume=-6dB,tremolo=f=3:d=0.9", "-ac", "2", path], check=True)


def settings_lines(program):
    try:
        with open(os.path.join(program.home, ".quillon.rc"), errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def find_client(d, title="Quillon"):
    """The program's window, also when a window manager has framed it (then
    it is a child of the frame, not of the root)."""
    def walk(parent, depth):
        root_back, up = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x11.XQueryTree(d.display, parent, ctypes.byref(root_back), ctypes.byref(up),
                              ctypes.byref(children), ctypes.byref(count)):
            return 0
        found = 0
        try:
            for i in range(count.value):
                name = ctypes.c_char_p()
                if x11.XFetchName(d.display, children[i], ctypes.byref(name)) and name.value:
                    if name.value.decode("utf-8", "replace") == title:
                        found = children[i]
                if name:
                    x11.XFree(name)
                if not found and depth > 0:
                    found = walk(children[i], depth - 1)
                if found:
                    break
        finally:
            if children:
                x11.XFree(children)
        return found

    return walk(d.root, 2)


def raw_rows(d, x, y, width, height):
    """The screen's bytes in a box, one bytes object a row (fast: no pixel
    tuples)."""
    image = x11.XGetImage(d.display, d.root, x, y, width, height, xdriver.ALL_PLANES,
                          xdriver.Z_PIXMAP)
    if not image:
        return []
    im = image.contents
    data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
    x11.XDestroyImage(image)
    step = im.bits_per_pixel // 8
    return [data[r * im.bytes_per_line:r * im.bytes_per_line + width * step]
            for r in range(height)]


def lit(rows):
    """Whether any pixel of the rows is not black (the pad bytes left out)."""
    for row in rows:
        colours = row[0::4] + row[1::4] + row[2::4]
        if colours.count(0) != len(colours):
            return True
    return False


def first_picture(program, d, seconds=90):
    """Polls every 10 ms from the start: the window's map time and the time
    its first picture shows, as seconds since the start (None: not seen)."""
    start = time.monotonic()
    window, mapped, shown = 0, None, None
    while time.monotonic() - start < seconds and program.running():
        if not window:
            window = find_client(d)
        if window and mapped is None and xdriver.viewable(d, window):
            mapped = time.monotonic() - start
        if mapped is not None:
            g = xdriver.window_geometry(d, window)
            if g and lit(raw_rows(d, max(g[0], 0), max(g[1], 0), min(g[2], d.width - g[0]),
                                  min(g[3], 60))):
                shown = time.monotonic() - start
                break
        time.sleep(0.01)
    return window, mapped, shown


# How long a stop may take: what Program.stop waits for one after SIGTERM.
STOP_PATIENCE = 60
EXPOSE = 12  # the event type of the Expose the window sends itself each frame


def frame_pace(record, seconds=3.0):
    """The window's frames while SECONDS pass: each frame ends with the
    Expose the program sends its own window, and the X server stamps the
    request when it takes it in. The frames' count, and the server's
    seconds from the first to the last (the count less one over it is the
    rate). The stamps are the server's: how late this script reads them
    does not move them."""
    record.start()
    time.sleep(seconds)
    record.stop()
    stamps = [t for kind, t in record.sent if kind == EXPOSE]
    if len(stamps) < 2:
        return len(stamps), 0.0
    return len(stamps), ((stamps[-1] - stamps[0]) & 0xFFFFFFFF) / 1000.0


def most_frames(fps, span):
    """The most frames a window at FPS can show over SPAN seconds of server
    time, however late each one comes. Its ticker's requests are due a pause
    apart or more (one that fell behind starts afresh, never a burst), and
    each is sent only once the frame before has been drawn, so frame k+1's
    Expose comes after request k+1 and frame k's no later than it: the count
    less three is at most a frame a pause. Allowed besides: 50 ms of the
    server taking in the first Expose late."""
    return fps * (span + 0.05) + 3.0


def set_framerate(d, value):
    """The frame rate set through "/json": the text it reads as once taken
    (waited for, bounded), or the last one read."""
    read = lambda: d.request({str(FRAMERATE): {}})[str(FRAMERATE)]["value_text"].strip()
    d.request({str(FRAMERATE): {"new_value": str(value)}})
    return xdriver.wait_for(lambda: (lambda t: t if t == "%.1f" % value else None)(read()), 15,
                            pause=0.2) or read()


def start_and_wait(program, check, what):
    """Starts the program (web server on) and waits for its picture."""
    ok = program.start(wait_window=False)
    d = program.driver if ok else xdriver.Driver()
    window, mapped, shown = first_picture(program, d)
    check(what + ": the window shows", ok and shown is not None, (mapped, shown))
    return d, window


def close_with_yes(session, d, window, check, what):
    """The window manager's close button, then Yes in the close question."""
    program = session.program
    g = xdriver.window_geometry(d, window)
    box = (max(g[0], 0), max(g[1], 0), min(g[0] + g[2], d.width), min(g[1] + g[3], d.height))
    # The pages left of the side bar's moving meters: the right half.
    box = (box[0] + (box[2] - box[0]) // 3, box[1], box[2], box[3])
    d.move(d.width - 1, d.height - 1)
    before = d.settle(seconds=10, box=box)
    xdriver.request_close(d, window)
    picture, runs = program_session.question_buttons(d, before, box)
    session.screenshot("close-" + what)
    if not check(what + ": the close question asks", picture is not None and len(runs) >= 4,
                 runs):
        return program.stop()
    yes = program_session.answers(runs)[1]
    d.click(*yes)
    clicked = time.monotonic()
    # GuiOperator.close holds the stop to a plain stop's pace; here only the
    # geometry it saves matters. A machine that stalls (memory reclaimed
    # under load) stretches a whole stop past any fixed pace: Yes is waited
    # for as long as a SIGTERM stop is (Program.stop), and a stop that hangs
    # says where.
    ended = xdriver.wait_for(lambda: not program.running(), STOP_PATIENCE)
    took = time.monotonic() - clicked
    stacks, missed = "", ""
    if not ended:
        # Whether the question still stands where Yes was clicked tells a
        # click the window never took from a stop that hangs.
        after = session.screenshot("close-" + what + "-after")
        missed = "the question %s at Yes %s; " % (
            "still shows" if after.differs(before, box) else "is gone", yes)
        stacks = program_session.thread_stacks(program.process.pid)
    check(what + ": Yes stops the program", bool(ended),
          "still running %.0f s after Yes; %s%s" % (took, missed, stacks or repr(runs)))
    print("     %s: stopped %.1f s after Yes" % (what, took))
    return program.stop(timeout=30)


def first_frame_and_pace(program_path, check):
    with program_session.Session(program_path) as session:
        program = session.program
        music = os.path.join(session.work, "tone.flac")
        tone(music, 300)
        program_session.configure_ffmpeg_input(program, music)
        # The first run: a setting changed, then the stop writes the whole file.
        check("first start", program.start())
        d = program.driver
        # A first start shows the overview.
        d.move(d.width - 1, d.height - 1)
        overview = d.settle(seconds=10, box=overview_captions(d.capture()))
        d.request({"5313": {"new_value": "42"}})
        time.sleep(0.5)
        check("first run stopped cleanly", program.stop() == 0)
        lines = settings_lines(program)
        check("a full settings file written", len(lines) > 1000, "%d lines" % len(lines))

        # The next start with that file: a picture as soon as the window maps.
        for run in (1, 2):
            ok = program.start(web=False)
            d = xdriver.Driver()
            window, mapped, shown = first_picture(program, d)
            if mapped is not None and shown is not None:
                print("     start %d: window mapped %.2f s after the start, first picture "
                      "%.3f s after the map" % (run, mapped, shown - mapped))
            # The reference is the same start's time to the map (2.5 s here,
            # the picture 0.000 s after it), which a loaded machine stretches
            # alike: the first picture comes within 1 s of the map, or within
            # half the time the start took to map the window.
            budget = max(FIRST_FRAME_BUDGET, 0.5 * (mapped or 0.0))
            check("start %d with a full settings file: first picture within %.1f s of the map" %
                  (run, budget), ok and mapped is not None and shown is not None and
                  shown - mapped <= budget, (mapped, shown))
            # Each run before stopped on the overview: a restart opens the
            # page shown at the stop (taking the window down must not record
            # the pages it falls back on as its pages go).
            d.move(d.width - 1, d.height - 1)
            box = overview_captions(overview)
            # Waited for: a loaded machine draws the page's first pictures
            # late and in parts; another page never matches.
            xdriver.wait_for(lambda: d.settle(seconds=10, box=box).differs(overview, box) is None,
                             30, pause=0.2)
            shown = d.settle(seconds=10, box=box)
            shown_page = shown.differs(overview, box)
            kept = ""
            if shown_page is not None:
                # Both pictures kept outside the session's folder: what differed
                # is then there to see.
                kept = os.path.join(tempfile.gettempdir(), "quillon-window-start%d-%d" %
                                    (run, os.getpid()))
                overview.save_png(kept + "-first.png")
                shown.save_png(kept + "-shown.png")
            check("start %d opens the overview, the page shown at the stop" % run,
                  shown_page is None, "the overview's captions differ in %s; %s; pictures %s-*.png" % (
                      shown_page, [l for l in settings_lines(program)
                                   if l.startswith("Startup window top=")], kept))
            check("start %d stopped cleanly" % run, program.stop() == 0)

        # The frame rate. A loaded machine can only make frames late or
        # drop them, never add any: the frames at 10 a second are bounded
        # above by what that cadence can give, and at 30 a second a watch
        # must show more than any window at 10 can, at least 15 a second
        # (30 on an idle machine), watched until one does, for up to a
        # minute. So a window stuck at 30 fails the first and one stuck at
        # 10 the second, whatever the load.
        check("started for the frame rate", program.start())
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        shown = d.request({str(FRAMERATE): {}})[str(FRAMERATE)]["value_text"].strip()
        check("/json reads the frame rate the window runs at", shown == "30.0", shown)
        window = xdriver.find_window(d)
        # Without the RECORD extension the frames cannot be counted: where
        # every tool is there to have (CI), that fails the run.
        recorded = xdriver.record_available(d)
        if not recorded:
            print("     the X server has no RECORD extension: frame rate not judged")
            check("the X server records the window's requests (RECORD)",
                  not os.environ.get("QL_NO_SKIPS"))
        elif check("the program's window found", window != 0):
            record = xdriver.RequestRecord(d, window, times=True)

            def watch(enough):
                readings, end = [], time.monotonic() + 60
                while not readings or time.monotonic() < end:
                    readings.append(frame_pace(record))
                    if enough(readings[-1]):
                        break
                return readings

            def fast(p):
                return p[1] >= 1.5 and p[0] - 1 >= 15.0 * p[1]

            def judged(p):
                # Enough of a span that the bound at 10 is not mostly its margin.
                return p[1] >= 2.0

            def slow(p):
                return judged(p) and p[0] <= most_frames(10.0, p[1])

            def shown(readings):
                return "; ".join("%d frames in %.3f s (%.1f a second)" %
                                 (n, span, (n - 1) / span if span > 0 else 0.0)
                                 for n, span in readings)

            first = watch(fast)
            check("frame rate set to 10", set_framerate(d, 10) == "10.0")
            at10 = watch(judged)
            check("frame rate set to 30 again", set_framerate(d, 30) == "30.0")
            again = watch(fast)
            record.close()
            print("     frames at 30 a second: %s; at 10: %s; at 30 again: %s" %
                  (shown(first), shown(at10), shown(again)))
            check("at 30 frames a second more frames than a window at 10 can show",
                  fast(first[-1]), shown(first))
            check("at 10 frames a second no more frames than that rate gives",
                  slow(at10[-1]), "%s; at most %.1f" % (
                      shown(at10[-1:]), most_frames(10.0, at10[-1][1])))
            check("at 30 frames a second faster again", fast(again[-1]), shown(again))
        check("frame-rate run stopped cleanly", program.stop() == 0)
        saved = [l for l in settings_lines(program) if l.startswith("Framerate=")]
        check("the frame rate is saved", saved == ["Framerate=30"], saved)
        check("no sanitizer report", "Sanitizer" not in program.output())


def wait_geometry(d, window, test, seconds=10):
    return xdriver.wait_for(lambda: test(xdriver.window_geometry(d, window)), seconds, pause=0.1)


def outer_corner(d, window):
    """The frame's outer corner: the window's place less the frame around it."""
    x, y, _, _ = xdriver.window_geometry(d, window)
    left, _, top, _ = (xdriver.window_property(d, window, "_NET_FRAME_EXTENTS") + [0] * 4)[:4]
    return x - left, y - top


def maximised(d, window):
    names = xdriver.atom_names(d, xdriver.window_property(d, window, "_NET_WM_STATE"))
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in names and "_NET_WM_STATE_MAXIMIZED_VERT" in names


def double_click_title(d, window):
    x, y, w, _ = xdriver.window_geometry(d, window)
    top = (xdriver.window_property(d, window, "_NET_FRAME_EXTENTS") + [0] * 4)[2]
    px, py = x + w // 2, y - max(top, 2) // 2
    d.double_click(px, py)
    d.move(d.width - 1, d.height - 1)


def geometry_under_a_window_manager(program_path, check):
    if shutil.which("openbox") is None:
        print("     openbox is not installed: the window manager's part left out")
        return
    with program_session.Session(program_path) as session:
        program = session.program
        with program_session.window_manager(check):
            d, window = start_and_wait(program, check, "first start")
            # A place and size through the window manager, as a pager moves
            # and resizes a window (the frame's corner at 100, 80).
            want = (100, 80, 1000, 650)
            xdriver.send_to_root(d, window, "_NET_MOVERESIZE_WINDOW",
                                 1 | 0xF00 | (2 << 12), *want)
            check("the window manager moved and sized it", bool(wait_geometry(
                d, window, lambda g: g and g[2:] == want[2:] and outer_corner(d, window) ==
                want[:2])), (xdriver.window_geometry(d, window), outer_corner(d, window)))
            time.sleep(1.0)
            check("stopped with Yes", close_with_yes(session, d, window, check, "sized") == 0)
            stored = {l.split("=")[0]: l.split("=")[1] for l in settings_lines(program)
                      if l.startswith("Main Window")}
            check("the settings file holds the size and place",
                  stored.get("Main Window width") == "1000" and
                  stored.get("Main Window height") == "650" and
                  stored.get("Main Window position X") == "100" and
                  stored.get("Main Window position Y") == "80" and
                  stored.get("Main Window Maximized") == "0", stored)

            d, window = start_and_wait(program, check, "second start")
            g = xdriver.window_geometry(d, window)
            check("the next start has the size", g is not None and g[2:] == want[2:], g)
            check("and the place", outer_corner(d, window) == want[:2], outer_corner(d, window))
            check("and is not maximised", not maximised(d, window))

            # Maximised by a double click on the title bar.
            double_click_title(d, window)
            check("a double click on the title bar maximises it",
                  bool(xdriver.wait_for(lambda: maximised(d, window), 10)))
            time.sleep(1.0)
            check("stopped with Yes", close_with_yes(session, d, window, check, "maximised") == 0)
            stored = [l for l in settings_lines(program) if l.startswith("Main Window")]
            check("the settings file holds maximised and the normal size",
                  "Main Window Maximized=1" in stored and "Main Window width=1000" in stored,
                  stored)

            d, window = start_and_wait(program, check, "third start")
            check("the next start is maximised", bool(xdriver.wait_for(
                lambda: maximised(d, window), 10)))
            g = xdriver.window_geometry(d, window)
            check("filling the screen", g is not None and g[2] >= d.width - 20 and
                  g[3] >= d.height - 60, g)
            double_click_title(d, window)
            check("un-maximised it has its size again", bool(wait_geometry(
                d, window, lambda g: g and g[2:] == want[2:])),
                xdriver.window_geometry(d, window))
            check("and its place", outer_corner(d, window) == want[:2], outer_corner(d, window))
            check("third run stopped cleanly", program.stop() == 0)
            check("no sanitizer report", "Sanitizer" not in program.output())


def manager_after_the_window(program_path, check):
    """A window manager that starts after the window (a session whose
    manager comes up late, or one restarted): maximised through it, the
    window's state is followed, stored with a place on the screen, and the
    next start is maximised."""
    if shutil.which("openbox") is None:
        print("     openbox is not installed: the late window manager's part left out")
        return
    with program_session.Session(program_path) as session:
        program = session.program
        d, window = start_and_wait(program, check, "before the window manager")
        with program_session.window_manager(check):
            check("the window manager frames the window", bool(xdriver.wait_for(
                lambda: xdriver.window_property(d, window, "_NET_FRAME_EXTENTS"), 20)))
            xdriver.send_to_root(d, window, "_NET_WM_STATE", 1,
                                 x11.XInternAtom(d.display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0),
                                 x11.XInternAtom(d.display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0),
                                 1)
            check("maximised through the late window manager",
                  bool(xdriver.wait_for(lambda: maximised(d, window), 10)))
            time.sleep(1.0)
            check("stopped with Yes",
                  close_with_yes(session, d, window, check, "late-maximised") == 0)
            # The run's log: the window made, framed late and stopped.
            log = program.output()
            check("the log: no widget message refused at the stop",
                  "refused outside the GUI message loop thread" not in log)
            check("the log: no page address looked for at the stop", "should exist" not in log,
                  [l for l in log.splitlines() if "should exist" in l])
            check("the log: a display without a DPI resource said once",
                  log.count("Couldn't request DPI") <= 1, log.count("Couldn't request DPI"))
            stored = {l.split("=")[0]: l.split("=")[1] for l in settings_lines(program)
                      if l.startswith("Main Window")}
            place = [int(float(stored.get("Main Window position " + k, "-1000"))) for k in "XY"]
            check("the settings file holds maximised", stored.get("Main Window Maximized") == "1",
                  stored)
            check("and a place on the screen",
                  0 <= place[0] < d.width - 100 and 0 <= place[1] < d.height - 100, stored)
            d, window = start_and_wait(program, check, "after the late maximise")
            check("the next start is maximised", bool(xdriver.wait_for(
                lambda: maximised(d, window), 10)))
            check("late-manager run stopped cleanly", program.stop() == 0)


def main():
    check = program_session.Checks()
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    first_frame_and_pace(sys.argv[1], check)
    geometry_under_a_window_manager(sys.argv[1], check)
    manager_after_the_window(sys.argv[1], check)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
