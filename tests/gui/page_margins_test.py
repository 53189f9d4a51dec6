#!/usr/bin/env python3
"""The values at the rows' right ends keep their margin beside the page's
scroll bar.

page_margins_test.py QUILLON: the program under a private Xvfb at
1024 x 768 on a structure page of sliders, once short enough to fit the
window and once long enough for a vertical scroll bar. Each slider's value
stands at its row's right end. Checks, from screenshots: the gap between
the rightmost value and what ends the page on the right (the window's
border on the short page, the scroll bar's left edge on the long one) is
the same on both, and more than a pixel (values drawn up to the bar read
as run into it).
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys

import program_session
import screen_text
import xdriver
from side_bar_test import keep

PAGE = 23044
# Sliders of several stages, each with a value at its row's end.
SLIDERS = [5086, 5088, 8084, 5090, 5092, 6335, 6342, 6343, 6336, 6337, 6338, 6339, 6340, 6341,
           7197, 7198, 3950, 8085, 3918, 3920, 3922, 3921, 3919, 3923, 3924, 317, 5846, 5847, 5849,
           5850, 5851, 5852, 5853, 5854, 5855, 5856, 5859, 5860, 5862, 5865, 5866, 5868, 5871,
           5873, 5874, 5872]
CASES = (("short page", SLIDERS[:12], False), ("long page", SLIDERS, True))


def bar_left(picture, box):
    """The scroll bar's left edge: the leftmost column, from the page's
    right end inwards, drawn only in the colours of the page's last column
    (track and thumb) from the page's top to its bottom."""
    x0, y0, x1, y1 = box
    rows = range(y0 + 2, y1 - 2)
    colours = {picture.at(x1 - 1, y) for y in rows}
    x = x1 - 1
    while x > x0 and all(picture.at(x - 1, y) in colours for y in rows):
        x -= 1
    return x


def main():
    check = program_session.Checks()
    gaps = {}
    for name, sliders, scrolls in CASES:
        with program_session.Session(sys.argv[1], width=1024, height=768) as session:
            program = session.program
            d, _ = session.start_on_structure(
                check, {"pages": [program_session.structure_page(PAGE, "/", sliders, home=True)]})
            program.wait_for_window()
            picture = d.settle(seconds=20, box=d.page)
            keep(picture, "margins-" + name.replace(" ", "-"))
            box = xdriver.page_area(picture)
            end = bar_left(picture, box) if scrolls else box[2]
            check("%s: a scroll bar %s" % (name, "shows" if scrolls else "does not show"),
                  (box[2] - end >= 6) == scrolls, (box, end))
            runs = screen_text.text_runs(picture, box=(box[0], box[1] + 30, end, box[3] - 4))
            right = max((r.box[2] for r in runs), default=None)
            gaps[name] = None if right is None else end - right
            print("     %s: values end at x %s, the page at x %d" % (name, right, end))
            check("%s: the values found" % name, right is not None)
            check("%s: the program runs on" % name, program.running())
            code = program.stop()
            check("%s: stopped cleanly" % name, code == 0, code)
    check("the values keep the same margin beside the scroll bar as at the window's edge",
          gaps["long page"] == gaps["short page"], gaps)
    check("that margin is more than a pixel", all(g is not None and g >= 2 for g in gaps.values()),
          gaps)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
