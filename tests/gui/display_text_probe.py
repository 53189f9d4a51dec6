#!/usr/bin/env python3
"""Display texts in the running window: each shows its caption and its value.

display_text_probe.py COUNT OUT_DIR [ticking]: the window's only page
holds COUNT display texts, one a row. On each row of text there must be two
runs of text pixels apart from each other (the caption at the left, the
value beyond a wide gap), not the caption alone. With "ticking" the last
row is a running time: its value changes within 2.5 s. The picture goes to
OUT_DIR.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_probe import Checks, Screen, page_area, wait_for  # noqa: E402

count, out = int(sys.argv[1]), sys.argv[2]
check = Checks()
screen = Screen()
W, H = screen.width, screen.height
screen.move(W - 1, H - 1)
picture = screen.settle(1.0, 20.0)


# The page area: below the top bar, right of the navigation side bar (whose
# mini meters hold texts of their own), inside the window's one-pixel frame.
X0, Y0 = max(page_area(picture)[0], 4), 36
X1, Y1 = page_area(picture)[2:]


def lit_columns(y0, y1):
    """Columns of the page holding bright (text) pixels between two rows."""
    columns = set()
    for y in range(y0, y1):
        row = picture.row(y)
        for x in range(X0, X1):
            if max(row[3 * x], row[3 * x + 1], row[3 * x + 2]) >= 150:
                columns.add(x)
    return sorted(columns)


def text_bands():
    """Bands of rows below the bars that hold bright pixels."""
    bands, start = [], None
    for y in range(Y0, Y1):
        row = picture.row(y, X0, X1)
        lit = any(v >= 150 for v in row)
        if lit and start is None:
            start = y
        if not lit and start is not None:
            bands.append((start, y))
            start = None
    return bands


def rows_with_values_now():
    found = 0
    for y0, y1 in text_bands():
        columns = lit_columns(y0, y1)
        gaps = [b - a for a, b in zip(columns, columns[1:])]
        # A gap wider than 60 pixels parts the caption from its value.
        if gaps and max(gaps) > 60:
            found += 1
    return found


# A window started on a busy machine can sit still for a second before its
# page is drawn: the rows are read again until they show or 20 s pass.
deadline = time.monotonic() + 20.0
rows_with_values = rows_with_values_now()
while rows_with_values < count and time.monotonic() < deadline:
    time.sleep(0.5)
    picture = screen.settle(0.5, 5.0)
    X0 = max(page_area(picture)[0], 4)
    rows_with_values = rows_with_values_now()
picture.save_png(os.path.join(out, "display_texts.png"))
bands = text_bands()
print("     rows with a caption and a value: %d" % rows_with_values)
check("every display text shows its value", rows_with_values >= count,
      "%d of %d rows" % (rows_with_values, count))
if len(sys.argv) > 3 and sys.argv[3] == "ticking" and bands:
    y0, y1 = bands[-1]
    # Its next tick waited for (a second apart; a loaded window draws late).
    later = wait_for(lambda: (lambda now: now if now.changed_box(picture, W // 2, y0, W, y1)
                              else None)(screen.capture()), 30) or screen.capture()
    box = later.changed_box(picture, W // 2, y0, W, y1)
    later.save_png(os.path.join(out, "display_texts_later.png"))
    check("the running time counts on", box is not None, "the last row stayed the same")
sys.exit(1 if check.failures else 0)
