#!/usr/bin/env python3
"""The overview's MPX power bar stands in a row of its own, named, on its own
dBr scale, while FM is on.

mpx_power_row_test.py QUILLON: a first start (the overview) under a private
Xvfb, FM switched off and on through "/json". Checks, from screenshots:

- with FM off no row of the overview is about the MPX power: the row
  captions are those of the output's levels and the stages;
- with FM on one caption more stands among them, over a drawn row; it reads
  as "MPX power": two words at its widest gap, the first of capitals only
  (all its ink starts at the capitals' height), the second lower-case with
  a descender (its ink starts lower and ends lower than the first's);
- under that caption the bar, and over the bar its own numbers: on its
  -6..+12 dBr scale (18 dB from -6) the 0 and 6 dBr marks stand at one
  and two thirds of the bar, where the output's -30..0 dB numbers (fifths)
  never stand;
- with FM off again the row goes, caption and all, and the captions stand
  where they stood before.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys

import clip_row_test
import program_session
import xdriver
from side_bar_test import keep

FM_ENABLED = 109
# The bar's scale: 18 dB from -6 dBr, numbered every 6 dB; the numbers at
# the ends stay off, so 0 and +6 dBr show.
SCALE_START, SCALE_RANGE, MARKS = -6.0, 18.0, (0.0, 6.0)
MARK_TOLERANCE_PX = 4
# A pixel row of the bar: lit across most of the row's width.
BAR_SHARE = 0.8


def lit(p):
    return max(p) > 60


def bar_rows(picture, box):
    """The pixel rows of BOX lit across BAR_SHARE of its width, with the lit
    span of the first: (rows, x0, x1)."""
    x0, y0, x1, y1 = box
    rows = []
    span = None
    for y in range(y0, y1):
        xs = [x0 + i for i, p in enumerate(picture.row(y, x0, x1)) if lit(p)]
        if len(xs) >= BAR_SHARE * (x1 - x0):
            rows.append(y)
            span = span or (xs[0], xs[-1] + 1)
    return rows, span


def words(picture, box):
    """The caption's ink in BOX split at its widest gap of unlit columns:
    for each side, its first and last lit pixel row."""
    x0, y0, x1, y1 = box
    columns = [[y for y in range(y0, y1) if lit(picture.at(x, y))] for x in range(x0, x1)]
    inked = [i for i, c in enumerate(columns) if c]
    gaps = [(inked[k + 1] - inked[k], k) for k in range(len(inked) - 1)]
    if not gaps:
        return None
    width, k = max(gaps)
    if width < 3:
        return None
    sides = (inked[:k + 1], inked[k + 1:])
    return [(min(columns[i][0] for i in side), max(columns[i][-1] for i in side))
            for side in sides]


def shown_captions(session, page, count, seconds=30.0):
    """The picture once the overview shows COUNT row captions, held over two
    pictures running (a row comes with its caption), or the last one; and
    its captions."""
    return clip_row_test.after_change(session, page, lambda y, shown: len(shown) == count,
                                      seconds)


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        d.move(d.width - 1, d.height - 1)

        def value():
            return xdriver.request_value(d, FM_ENABLED)

        d.request({str(FM_ENABLED): {"new_value": "0"}})
        check("FM is off", xdriver.wait_for(lambda: value() == "0", 20) is not None)
        off = d.settle(seconds=10, box=d.page)
        page = xdriver.page_area(off)
        before = clip_row_test.captions(off, page)
        keep(off, "mpx-power-fm-off")
        print("     FM off: captions at %s" % [r.box for r in before])
        check("FM off: the overview's row captions found", len(before) >= 2, before)

        d.request({str(FM_ENABLED): {"new_value": "1"}})
        check("FM is on", xdriver.wait_for(lambda: value() == "1", 20) is not None)
        on, shown = shown_captions(session, page, len(before) + 1)
        keep(on, "mpx-power-fm-on")
        print("     FM on: captions at %s" % [r.box for r in shown])
        check("FM on: one row caption more", len(shown) == len(before) + 1,
              [r.box for r in shown])
        # The new caption: the first whose text differs in size from the
        # one that stood in its place with FM off.
        size = lambda r: (r.box[2] - r.box[0], r.box[3] - r.box[1])
        new = next((k for k, r in enumerate(shown)
                    if k >= len(before) or abs(size(r)[0] - size(before[k])[0]) > 1), None)
        if len(shown) != len(before) + 1 or new is None:
            return 1
        caption = shown[new]
        box = clip_row_test.row_boxes(shown, page)[new]
        print("     the new caption at %s, its row %s" % (caption.box, box))
        check("its row is drawn", bool(clip_row_test.drawn_rows(on, box)))

        sides = words(on, caption.box)
        print("     its words' ink rows: %s" % sides)
        check("the caption is two words", sides is not None, caption.box)
        if sides is not None:
            (top1, bottom1), (top2, bottom2) = sides
            check("the first word of capitals, the second lower-case (\"MPX power\")",
                  top2 >= top1 + 2, sides)
            check("the second word reaches under the first (the descender of \"p\")",
                  bottom2 >= bottom1 + 2, sides)

        rows, span = bar_rows(on, box)
        check("under the caption a bar", bool(rows), box)
        if rows:
            bar_x0, bar_x1 = span
            numbers = clip_row_test.scale_numbers(
                on, (bar_x0, caption.box[3] + 1, bar_x1, rows[0]))
            want = [bar_x0 + (m - SCALE_START) / SCALE_RANGE * (bar_x1 - bar_x0) for m in MARKS]
            print("     bar rows %d..%d from x %d to %d; numbers over it at %s, the scale's "
                  "marks at %s" % (rows[0], rows[-1], bar_x0, bar_x1, numbers,
                                   [round(x) for x in want]))
            check("over the bar its own dBr numbers: 0 and +6 at a third and two thirds",
                  len(numbers) == len(want) and
                  all(abs(n - w) <= MARK_TOLERANCE_PX for n, w in zip(numbers, want)),
                  (numbers, want))

        d.request({str(FM_ENABLED): {"new_value": "0"}})
        check("FM is off again", xdriver.wait_for(lambda: value() == "0", 20) is not None)
        again, after = shown_captions(session, page, len(before))
        keep(again, "mpx-power-fm-off-again")
        check("FM off again: the row goes, the captions stand where they stood",
              [r.box for r in after] == [r.box for r in before],
              ([r.box for r in after], [r.box for r in before]))

        check("the program runs on", program.running())
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
