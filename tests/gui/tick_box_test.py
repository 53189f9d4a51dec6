#!/usr/bin/env python3
"""An unticked tick box reads as empty on a light skin.

tick_box_test.py QUILLON: a structure file whose start page holds one tick
box ("Bypass Quillon", off on a first start); the skin's background set to
a light grey through "/json", as the skin page sets it. The empty box is an
outlined square: its ink (the dark pixels) covers well under half of the
square it spans. A solid square, the ticked look, fails the check; so does
a page without such a square at all.
"""

import sys

import program_session
import xdriver

BYPASS = 237  # PARAM_Bypass, a tick box
BACKGROUND = "8586"  # PARAM_SKIN_BACKGROUND
LIGHT = "E8E8E0"
PAGE_TOP = 40  # below the top bar, whose Bypass button is a box too


def dark(p):
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] < 90


def square_boxes(screen, left):
    """Connected dark shapes about as wide as tall, 13 to 40 px a side, in
    the page area right of LEFT: (x0, y0, x1, y1, ink pixel count)."""
    seen = set()
    found = []
    height = min(screen.height, 200)
    for y in range(PAGE_TOP, height):
        for x in range(left, screen.width):
            if (x, y) in seen or not dark(screen.at(x, y)):
                continue
            stack, count = [(x, y)], 0
            seen.add((x, y))
            x0, y0, x1, y1 = x, y, x, y
            while stack:
                cx, cy = stack.pop()
                count += 1
                x0, y0, x1, y1 = min(x0, cx), min(y0, cy), max(x1, cx), max(y1, cy)
                for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                    if (left <= nx < screen.width and PAGE_TOP <= ny < height and
                            (nx, ny) not in seen and dark(screen.at(nx, ny))):
                        seen.add((nx, ny))
                        stack.append((nx, ny))
            w, h = x1 - x0 + 1, y1 - y0 + 1
            if 13 <= w <= 40 and 13 <= h <= 40 and abs(w - h) <= 3:
                found.append((x0, y0, x1, y1, count))
    return found


def main():
    check = program_session.Checks()
    name = "tick box"
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        program_session.write_start_page(program, [BYPASS])
        d = program_session.start_settled(program, check, name)
        if d is None:
            return 1
        program_session.quiet_warnings_now(d)
        d.request({BACKGROUND: {"new_value": LIGHT}})
        ground = xdriver.wait_for(lambda: d.capture().at(d.width - 20, d.height - 20) ==
                                  (0xE8, 0xE8, 0xE0), 20)
        check("%s: the light background applied" % name, bool(ground))
        check("%s: the box is unticked" % name, str(d.value(BYPASS)) == "0", d.value(BYPASS))
        # The side bar takes about the left seventh; its own squares lie lower.
        boxes = xdriver.wait_for(lambda: square_boxes(d.settle(seconds=5), d.width // 7), 20,
                                 pause=0.5)
        session.screenshot("tick-box-light")
        check("%s: one square box on the page" % name, boxes is not None and len(boxes) == 1,
              boxes)
        if boxes:
            x0, y0, x1, y1, ink = boxes[0]
            share = ink / float((x1 - x0 + 1) * (y1 - y0 + 1))
            print("     %s: %dx%d px at %d,%d, ink %.0f %% of it" %
                  (name, x1 - x0 + 1, y1 - y0 + 1, x0, y0, 100 * share))
            check("%s: drawn as an outline, not a solid square" % name, share < 0.5, share)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
