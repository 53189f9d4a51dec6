#!/usr/bin/env python3
"""The main window's start, pace and place, through the running program.

window_test.py QUILLON, under private Xvfb servers at 1424x872:
- a configured station: the program's own full settings file (written by
  its first run, with a tone through its FFmpeg input). At the next start
  the window's first picture is there within 1 s of the window mapping,
  never an empty (black) window while the pages are built; a restart opens
  the page shown at the stop (the overview, as on the first start);
- the frame rate: "/json" reads the frame-rate setting the window runs at
  (30.0); set to 10 a moving meter row shows at most 10 pictures a second,
  none within 80 ms of the one before, set back to 30 many such;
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
    WB, BC, Clip), left of their meters: still while the meters move."""
    x0 = xdriver.page_area(picture)[0]
    return x0, 130, x0 + 150, 300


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


def moving_row(d, box, seconds=2.0):
    """The row of the box that changes most often (the liveliest meter), or
    None when nothing moves."""
    x0, y0, x1, y1 = box
    counts = {}
    last = raw_rows(d, x0, y0, x1 - x0, y1 - y0)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.05)
        now = raw_rows(d, x0, y0, x1 - x0, y1 - y0)
        for i, (a, b) in enumerate(zip(last, now)):
            if a != b:
                counts[y0 + i] = counts.get(y0 + i, 0) + 1
        last = now
    if not counts:
        return None
    # Rows sampled 20 times a second all look alike: each candidate is
    # watched on its own, as fast as it can be read, and the five liveliest
    # again for longer. A display that redraws at its own 10 a second (here
    # the output meter's rows) shows no frame rate; on a loaded machine it
    # can even change the most often (it did in CI), so the row kept
    # is the one with the most changes sooner than 80 ms after the one
    # before, which only a row following the frames has.
    candidates = sorted(counts, key=counts.get, reverse=True)[:60:3]
    short = sorted(candidates, key=lambda y: len(row_changes(d, y, x0, x1, 0.3)), reverse=True)

    def quick(y):
        intervals = row_changes(d, y, x0, x1, 1.5)
        return sum(1 for t in intervals if t < 0.08), len(intervals)

    return max(short[:5], key=quick)


def row_changes(d, y, x0, x1, seconds=3.0):
    """The times between the changes of one screen row, in seconds."""
    times, last, start = [], None, time.monotonic()
    while time.monotonic() - start < seconds:
        # A read every 5 ms resolves frames 33 ms apart; reading without a
        # pause would keep the X server and this script on two cores, which
        # on a two-core machine starves the program being watched.
        time.sleep(0.005)
        row = raw_rows(d, x0, y, x1 - x0, 1)
        if row and row[0] != last:
            if last is not None:
                times.append(time.monotonic())
            last = row[0]
    return [b - a for a, b in zip(times, times[1:])]


def pace(intervals):
    """Changes a second, the share of changes that came sooner than 80 ms
    after the one before (none at 10 frames a second), and how many
    changes."""
    if not intervals:
        return 0.0, 0.0, 0
    return (len(intervals) / sum(intervals), sum(1 for t in intervals if t < 0.08) / len(intervals),
            len(intervals))


def open_overview(d):
    """The top bar's overview icon: its first item right of the two arrows."""
    picture = d.capture()
    x, runs, start = 0, [], None
    for x in range(d.width):
        bright = max(picture.at(x, 16)) >= 110
        if bright and start is None:
            start = x
        if not bright and start is not None:
            runs.append((start, x))
            start = None
    icon = next(((a + b) // 2 for a, b in runs if a > 90), None)
    if icon is not None:
        d.click(icon, 16)
        d.move(d.width - 1, d.height - 1)
        time.sleep(0.5)
    return icon is not None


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
    d.click(*program_session.answers(runs)[1])
    clicked = time.monotonic()
    # GuiOperator.close holds the stop to its 5 s; here only the geometry
    # it saves matters.
    ended = xdriver.wait_for(lambda: not program.running(), 20)
    check(what + ": Yes stops the program", bool(ended),
          "still running %.0f s after Yes; %r" % (time.monotonic() - clicked, runs))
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

        # The frame rate, with the tone moving the overview's meters.
        check("started for the frame rate", program.start())
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        shown = d.request({str(FRAMERATE): {}})[str(FRAMERATE)]["value_text"].strip()
        check("/json reads the frame rate the window runs at", shown == "30.0", shown)
        # The overview's meters follow the tone (opened from the top bar,
        # which changes nothing while it is shown).
        check("the overview opened from the top bar", open_overview(d))
        page = d.page
        y = xdriver.wait_for(lambda: moving_row(d, (page[0], page[1] + 30, page[2], page[3])), 30,
                             pause=0.5)
        check("a meter row moves", y is not None)
        if y is not None:
            # The meter follows the processing's blocks (about 13 changes a
            # second here): at 30 frames a second about half the changes
            # come within two frames (67 ms) of the one before, at 10 none
            # sooner than a frame (100 ms), and at most 10 a second.
            # A loaded machine (CI runs the window tests beside others) can
            # only make the changes come later at 30 frames a second (it
            # took the count to 7 a second) and, with a late capture, one
            # interval look short at 10 (up to 5 in 3 s, 19 %): so the
            # changes a second are judged at 10 only, at 30 at least 8
            # changes within 80 ms, and each rate is watched until a watch
            # of 3 s shows it, for up to a minute.
            def watch(good):
                readings, end = [], time.monotonic() + 60
                while not readings or time.monotonic() < end:
                    readings.append(pace(row_changes(d, y, page[0], page[2])))
                    if good(readings[-1]):
                        return readings[-1]
                return readings

            def fast_enough(p):
                return isinstance(p, tuple) and p[1] >= 0.3 and p[1] * p[2] >= 8

            def slow_enough(p):
                return isinstance(p, tuple) and p[0] <= 10.2 and p[1] <= 0.15

            fast = watch(fast_enough)
            check("frame rate set to 10", set_framerate(d, 10) == "10.0")
            slow = watch(slow_enough)
            check("frame rate set to 30 again", set_framerate(d, 30) == "30.0")
            again = watch(fast_enough)
            def shown(p):
                return "; ".join("%.1f changes a second, %.0f %% within 80 ms" % (r[0], 100 * r[1])
                                 for r in ([p] if isinstance(p, tuple) else p))

            print("     meter row y=%d: at 30 frames a second %s; at 10 %s; at 30 again %s" %
                  (y, shown(fast), shown(slow), shown(again)))
            check("at 30 frames a second many changes within 80 ms of the one before",
                  fast_enough(fast), fast)
            check("at 10 frames a second at most 10 changes a second, hardly any within 80 ms",
                  slow_enough(slow), slow)
            check("at 30 frames a second faster again", fast_enough(again), again)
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
    d.click(px, py)
    time.sleep(0.08)
    d.click(px, py)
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
