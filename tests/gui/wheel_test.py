#!/usr/bin/env python3
"""The mouse wheel on a long page of the running program's window.

wheel_test.py QUILLON: the program under a private Xvfb with a structure
file whose start page holds forty-odd switches with six sliders among them,
far taller than the window. The pointer rests over the page's rows and the
wheel turns as an operator turns it (notches a few tens of milliseconds
apart, the pointer still):
- the notches carry the page all the way to its end (the scroll bar's thumb
  reaches the bottom of its track) and back to its top, however many rows,
  switches and sliders pass under the pointer on the way;
- no slider that passed under the pointer changed its value;
- a notch over a slider the pointer has rested on still steps that slider.
"""

import sys
import time

import program_session
import screen_text
import xdriver

SWITCHES = [4103, 5083, 8217, 3953, 8263, 9301, 10, 5307, 105, 539, 6730, 6731, 3826, 3949,
            2168, 416, 2756, 457, 4102, 98, 1003, 4753, 2176, 4989, 25, 828, 33, 3182, 549, 281,
            14, 5896, 6499, 3838, 6635, 2868, 351, 3030, 2782, 7971, 11, 313, 225, 6864]
# Input lowpass frequency first (its row is the page's first), then audio
# quality, extra delay, glitch threshold, block intensity, auto-start delay.
SLIDERS = [5313, 4057, 234, 6831, 8588, 6636]
START_PAGE = 23044
# How long the window may take to take the wheel and show its change.
PATIENCE = 30.0


def widgets():
    """The sliders spread among the switches, the first slider on top."""
    out, step = [], len(SWITCHES) // (len(SLIDERS) - 1)
    switches = list(SWITCHES)
    for k, slider in enumerate(SLIDERS):
        out.append(slider)
        out.extend(switches[k * step:(k + 1) * step] if k < len(SLIDERS) - 1 else [])
    return out + switches[(len(SLIDERS) - 1) * step:]


def thumb(picture, page):
    """The vertical scroll bar's thumb (top, bottom) and its track's (top,
    bottom), from the column near the page area's right edge: the thumb is
    the lightest run of that column."""
    x = page[2] - 5
    column = [picture.at(x, y) for y in range(page[1], page[3])]
    runs, start = [], 0
    for y in range(1, len(column) + 1):
        if y == len(column) or column[y] != column[start]:
            runs.append((start, y, column[start]))
            start = y
    if not runs:
        return None
    light = max(runs, key=lambda r: (xdriver.luminance(r[2]), r[1] - r[0]))
    track = [r for r in runs if r[1] - r[0] > 2]
    return (page[1] + light[0], page[1] + light[1], page[1] + track[0][0],
            page[1] + track[-1][1])


def main():
    check = program_session.Checks()
    structure = {"pages": [program_session.structure_page(START_PAGE, "/", widgets(), True)]}
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure)
        shown = lambda item: d.request({str(item): {}})[str(item)]["value_text"].strip()
        page = d.page
        check("the side bar is shown beside the page", page[0] > 100, page)
        start = d.settle(box=page)
        session.screenshot("wheel-start")
        bar = thumb(start, page)
        check("the long page shows a scroll bar with a thumb at the top",
              bar is not None and bar[0] <= bar[2] + 1 and bar[1] < bar[3] - 100, bar)
        if bar is None:
            return 1
        values = {s: shown(s) for s in SLIDERS}

        # The pointer rests over the rows, halfway down the page, and the
        # wheel turns: each notch a press and release of button 5 (down) or
        # 4 (up), 40 ms apart.
        x, y = (page[0] + page[2]) // 2, (page[1] + page[3]) // 2
        d.move(x, y)
        time.sleep(0.2)

        def turn(button, notches, arrived=None):
            """The notches turned; the page once ARRIVED (a test of its
            thumb) holds on a still picture, or the last one after a
            generous bound (a loaded window takes the notches late, and
            scrolls a step at a time)."""
            for _ in range(notches):
                d.button(button, True)
                d.button(button, False)
                time.sleep(0.04)
            if arrived is None:
                return d.settle(seconds=5, box=page)
            return xdriver.wait_for(lambda: (lambda p: p if arrived(thumb(p, page)) else None)(
                d.settle(seconds=5, still=1.0, box=page)), PATIENCE, pause=0.2) or \
                d.settle(seconds=5, box=page)

        end = turn(5, 120, lambda t: t is not None and abs(t[1] - t[3]) <= 1)
        session.screenshot("wheel-end")
        at_end = thumb(end, page)
        check("the wheel carries the page to its end",
              at_end is not None and abs(at_end[1] - at_end[3]) <= 1,
              "thumb %s" % (at_end,))
        back = turn(4, 120, lambda t: t is not None and abs(t[0] - t[2]) <= 1)
        session.screenshot("wheel-back")
        at_top = thumb(back, page)
        check("the wheel brings the page back to its top",
              at_top is not None and abs(at_top[0] - at_top[2]) <= 1, "thumb %s" % (at_top,))
        now = {s: shown(s) for s in SLIDERS}
        check("no slider under the scrolling pointer changed", now == values,
              "%r became %r" % (values, now))

        # A notch over a slider the pointer rests on steps it: the first
        # row under the page title is the first slider.
        rows = sorted(((r.box[1] + r.box[3]) // 2) for r in screen_text.text_runs(
            back, box=(page[0], page[1], page[0] + 400, page[3])) if r.box[0] < page[0] + 10)
        check("the page's rows found", len(rows) >= 3, rows)
        if len(rows) >= 3:
            d.move(x, rows[1])
            time.sleep(1.0)
            before = shown(SLIDERS[0])
            turn(4, 1)
            got = xdriver.wait_for(lambda: shown(SLIDERS[0]) != before, PATIENCE)
            check("a notch over a resting pointer steps the slider", bool(got),
                  "%s stayed %s" % (SLIDERS[0], before))
        d.move(*corner)

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
