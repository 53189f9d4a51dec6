#!/usr/bin/env python3
"""Each page keeps its own place as the operator moves between pages.

page_places_test.py QUILLON: the program on a first start under a private
Xvfb of 1424x872. The first two top-bar pages taller than the window (found
with the pointer, as an operator finds them) are A and B:
- A is carried to its end with Page Down; B, opened then for the first
  time, shows its top (the scroll bar's thumb at the top of its track), not
  the end A was left at;
- one Page Down on B, then A again: A stands at its end, where it was left;
- B again: one page down, where it was left.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys

import program_session
import xdriver

TRACK = (46, 50, 56)  # the scroll bar's track


def thumb(picture, page):
    """The vertical scroll bar's thumb (top, bottom) and its track (top,
    bottom), from a column near the page area's right edge, down to the
    page area's bottom (the window's last row, inside its border, where
    the track ends): the thumb is the lightest run of that column; None
    without a bar."""
    x = page[2] - 5
    column = [picture.at(x, y) for y in range(page[1], min(page[3], picture.height))]
    runs, start = [], 0
    for y in range(1, len(column) + 1):
        if y == len(column) or column[y] != column[start]:
            runs.append((start, y, column[start]))
            start = y
    light = max(runs, key=lambda r: (xdriver.luminance(r[2]), r[1] - r[0]))
    grey = light[2]
    if not (120 <= grey[0] <= 230 and abs(grey[0] - grey[2]) < 40) or light[1] - light[0] < 24:
        return None
    # The track: the bar's dark grey and the thumb, one run of rows.
    track = [r for r in runs if r[2] == TRACK or r is light]
    return (page[1] + light[0], page[1] + light[1], page[1] + track[0][0],
            page[1] + track[-1][1])


def top_bar_items(picture):
    """Middles of the top bar's captions: bright runs on its middle row,
    letters and words less than 18 pixels apart joined; the arrows and the
    overview icon at the left and the preset and bypass buttons at the
    right left out."""
    runs, start = [], None
    for x in range(picture.width):
        lit = max(picture.at(x, 16)) >= 110
        if lit and start is None:
            start = x
        if not lit and start is not None:
            runs.append((start, x))
            start = None
    joined = []
    for x0, x1 in runs:
        if joined and x0 - joined[-1][1] < 18:
            joined[-1] = (joined[-1][0], x1)
        else:
            joined.append((x0, x1))
    return [(a + b) // 2 for a, b in joined if a > 120 and b < picture.width * 0.8]


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        corner = (d.width - 1, d.height - 1)
        page = d.page
        # The thumb's column stays clear of the side bar's moving meters;
        # the page's own readouts tick on (LIVE) while the pages are looked at.
        live = (64, 32)

        # Each press waited for until the page redraws (a loaded machine
        # draws late); a press that moves nothing (the page shown already)
        # gives its picture after the bound.
        def open_page(x):
            before = d.capture()
            d.click(x, 16)
            d.move(*corner)
            return thumb(d.redrawn(before, seconds=10, box=page, live=live), page)

        def page_down():
            before = d.capture()
            d.press("Next")
            return thumb(d.redrawn(before, seconds=10, box=page, live=live), page)

        long_pages = []
        for x in top_bar_items(d.capture()):
            bar = open_page(x)
            # A thumb short of its track: some rows to scroll to.
            if bar is not None and bar[1] - bar[0] < bar[3] - bar[2] - 20:
                long_pages.append((x, bar))
            if len(long_pages) == 2:
                break
        check("two top-bar pages taller than the window", len(long_pages) == 2, long_pages)
        if len(long_pages) < 2:
            return 1
        (a, a_top), (b, _) = long_pages

        check("a page first opened shows its top", a_top[0] == a_top[2], a_top)
        open_page(a)
        a_end = a_top
        for _ in range(60):
            now = page_down()
            if now == a_end:
                break
            a_end = now
            # At its end (the thumb down on the track's end) a press more
            # would move nothing, and its wait would only run out its bound.
            if now is not None and now[1] == now[3]:
                break
        session.screenshot("places-a-end")
        check("Page Down carries the first page to its end",
              a_end is not None and a_end[1] == a_end[3], a_end)

        b_first = open_page(b)
        session.screenshot("places-b-first")
        check("the second page opens at its top, not where the first was left",
              b_first is not None and b_first[0] == b_first[2], b_first)
        b_left = page_down()
        check("Page Down moves the second page",
              b_left is not None and b_first is not None and b_left[0] > b_first[0], b_left)

        a_again = open_page(a)
        session.screenshot("places-a-again")
        check("the first page stands where it was left", a_again == a_end,
              "%s, left at %s" % (a_again, a_end))
        b_again = open_page(b)
        check("the second page stands where it was left", b_again == b_left,
              "%s, left at %s" % (b_again, b_left))

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
