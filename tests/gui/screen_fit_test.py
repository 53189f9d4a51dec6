#!/usr/bin/env python3
"""The window lies whole on a screen of its own size, border included.

screen_fit_test.py QUILLON: the program under a private Xvfb of 1424x872,
the window's own default size, without a window manager (the window's one
pixel X border is then all its decoration):
- a first start: the window's outer rectangle (Xlib geometry and border)
  lies on the screen and fills it; the server draws the border along the
  screen's last column and row; a page taller than the window, carried to
  its end with Page Down, shows its scroll bar's thumb down to the
  window's last row of content, just above the border;
- a stored size and place that would run past the screen's right and
  bottom edges (1000x600 at 600, 400): the window keeps its size and moves
  back until its border meets those edges.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import ctypes
import os
import sys

import program_session
import xdriver
from page_places_test import thumb, top_bar_items

STORED = {"Main Window position X": 600, "Main Window position Y": 400,
          "Main Window width": 1000, "Main Window height": 600}


def outer_rectangle(d, window):
    """The window's outer rectangle (x0, y0, x1, y1) on the screen, its
    border included."""
    a = xdriver.XWindowAttributes()
    if not xdriver.x11.XGetWindowAttributes(d.display, window, ctypes.byref(a)):
        return None
    x, y, _, _ = xdriver.window_geometry(d, window)
    b = a.border_width
    return x - b, y - b, x + a.width + b, y + a.height + b


def store_geometry(program, values):
    """The settings file's window place and size lines set to VALUES."""
    path = os.path.join(program.home, ".quillon.rc")
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    found = set()
    for i, line in enumerate(lines):
        key = line.split("=", 1)[0]
        if key in values:
            lines[i] = "%s=%d" % (key, values[key])
            found.add(key)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))
    return found == set(values)


def long_page_end(d, corner):
    """Opens the first top-bar page with a scroll bar and carries it to its
    end with Page Down; the last picture and its thumb (None: no long page)."""
    page = d.page
    live = (64, 32)
    # Each press waited for until the page redraws (a loaded machine draws
    # late); one that moves nothing (the page shown already, Page Down at
    # the end) gives its picture after the bound.
    for x in top_bar_items(d.capture()):
        before = d.capture()
        d.click(x, 16)
        d.move(*corner)
        bar = thumb(d.redrawn(before, seconds=10, box=page, live=live), page)
        if bar is not None and bar[1] - bar[0] < bar[3] - bar[2] - 20:
            break
    else:
        return None, None
    picture = None
    for _ in range(60):
        before = d.capture()
        d.press("Next")
        picture = d.redrawn(before, seconds=10, box=page, live=live)
        now = thumb(picture, page)
        if now == bar:
            break
        bar = now
    return picture, bar


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("first start", program.start())
        d = program.driver
        corner = (d.width - 1, d.height - 1)
        d.move(*corner)
        window = xdriver.find_window(d)
        check("the program's window found", window != 0)
        if not window:
            return 1
        outer = outer_rectangle(d, window)
        print("     screen %dx%d, the window's outer rectangle %s" % (d.width, d.height, outer))
        check("first start: the window with its border lies on the screen",
              outer is not None and outer[0] >= 0 and outer[1] >= 0 and
              outer[2] <= d.width and outer[3] <= d.height, outer)
        check("first start: and fills it", outer == (0, 0, d.width, d.height), outer)
        # The server draws the border once the window's map has gone
        # through, which a loaded machine can put after the window's first
        # picture: waited for, and the page area taken from the picture
        # that shows it.
        edges = (d.width - 1, d.height - 1)
        picture = xdriver.wait_for(
            lambda: (lambda p: p if xdriver.window_edges(p) == edges else None)(d.capture()),
            30, pause=0.2) or d.capture()
        check("the border drawn along the screen's last column and row",
              xdriver.window_edges(picture) == edges, xdriver.window_edges(picture))
        d.page = xdriver.page_area(picture)
        check("the page area ends inside the border",
              d.page[2:] == (d.width - 1, d.height - 1), d.page)

        end, bar = long_page_end(d, corner)
        if end is not None:
            session.screenshot("fit-long-page-end")
        check("a long page carried to its end", bar is not None and bar[1] == bar[3], bar)
        check("its thumb reaches the window's last row of content",
              bar is not None and bar[1] == d.height - 1, bar)
        if end is not None and bar is not None:
            # The thumb runs to the window's last column of content, the
            # border right of it.
            middle = (bar[0] + bar[1]) // 2
            shade = end.at(d.page[2] - 5, middle)
            row = [end.at(x, middle) for x in range(d.width - 3, d.width)]
            check("the thumb reaches the window's last column of content, left of the border",
                  row == [shade, shade, xdriver.BORDER], (shade, row))
        check("first run stopped cleanly", program.stop() == 0)

        check("the settings file holds the window's place and size",
              store_geometry(program, STORED))
        # The window stands apart from the screen's top bar rows, where
        # the session looks for the pages: only its mapping is waited for.
        check("started with a place past the screen's edges",
              program.start(wait_window=False))
        d = program.driver
        window = xdriver.wait_for(lambda: xdriver.find_window(d), 60, pause=0.1)
        check("its window shows", bool(window) and bool(xdriver.wait_for(
            lambda: xdriver.viewable(d, window), 60, pause=0.1)))
        outer = outer_rectangle(d, window) if window else None
        size = (STORED["Main Window width"] + 2, STORED["Main Window height"] + 2)
        print("     stored 1000x600 at 600, 400: the outer rectangle %s" % (outer,))
        check("the window keeps its size and moves back until its border meets the edges",
              outer == (d.width - size[0], d.height - size[1], d.width, d.height), outer)
        check("second run stopped cleanly", program.stop() == 0)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
