#!/usr/bin/env python3
"""The window as an operator meets it on a first start, seen from outside.

operator_probe.py OUT_DIR: the program runs on DISPLAY with a fresh
settings file and a tone through its FFmpeg input. Checks, from
screenshots only (the pictures go to OUT_DIR for a person to look at):

- the first frame shows the processing overview, reached again by
  pointer from the top bar's leftmost page icon: its meters move between
  frames, at about 30 frames a second;
- a long page (the first top-bar page whose content is taller than the
  window) scrolls: a scroll bar appears at the right edge, Page Down moves
  the content until its last row is in view and Page Up brings the top
  back;
- the sub-page bar of the page with the most sub-pages fits the window.

Prints "ok"/"FAIL" lines; the exit code is 1 on any failure.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_probe import Checks, Screen, page_area, wait_for  # noqa: E402

out = sys.argv[1]
check = Checks()
screen = Screen()
W, H = screen.width, screen.height
TOP_BAR = (0, 0, W, 32)
# The page area's left edge, right of the navigation side bar (found once
# the first frame shows): the side bar's mini meters move on their own and
# are left out of every comparison.
PAGE_X = 0
# The window's right and bottom edges, inside its border (found with it).
PAGE_X1, PAGE_Y1 = W, H


def shot(name):
    picture = screen.capture()
    picture.save_png(os.path.join(out, name + ".png"))
    return picture


def rest_pointer():
    screen.move(W - 1, H - 1)
    time.sleep(0.3)


# How long the window may take to take a press or a key and show its change
# (a loaded machine draws late).
PATIENCE = 30.0


def changed_from(before, region, seconds=PATIENCE):
    """The picture once the REGION (x0, y0, x1, y1) differs from BEFORE, or
    None after SECONDS."""
    return wait_for(lambda: (lambda now: now if now.changed_box(before, *region) else None)(
        screen.capture()), seconds)


def bright_runs(picture, y, x0, x1, threshold=110):
    """Runs [start, end) of pixels on row y brighter than the threshold."""
    runs, start = [], None
    for x in range(x0, x1):
        r, g, b = picture.pixel(x, y)
        lit = max(r, g, b) >= threshold
        if lit and start is None:
            start = x
        if not lit and start is not None:
            runs.append((start, x))
            start = None
    if start is not None:
        runs.append((start, x1))
    return runs


def moving_rows(seconds=1.0):
    """Rows (below the bars) that changed within the time, and frames seen."""
    first = screen.capture()
    previous, changes, end = first, 0, time.monotonic() + seconds
    rows = set()
    while time.monotonic() < end:
        # Frames come 33 ms apart: a capture every 10 ms sees each of them,
        # and leaves the X server and the program the time a spin would
        # take from them on a two-core machine.
        time.sleep(0.01)
        now = screen.capture()
        box = previous.changed_box(now, PAGE_X, 64, W, H)
        if box is not None:
            changes += 1
            rows.update(range(box[1], box[3] + 1))
        previous = now
    return rows, changes


rest_pointer()
screen.settle(0.5, 10.0, region=TOP_BAR)
# The side bar is laid out with the first page, which a slow machine draws
# frames after the top bar: the page area is found once it stands (or the
# check below says it never came).
wait_for(lambda: (lambda now: now is not None and page_area(now)[0] > 100)(screen.capture()),
         PATIENCE)
start = shot("01_first_start")
PAGE_X, _, PAGE_X1, PAGE_Y1 = page_area(start)
check("first start: the navigation side bar beside the pages", PAGE_X > 100,
      "page area from x=%d" % PAGE_X)

# The overview: meters below the bars move once the tone flows (the input
# buffer fills first).
rows, changes = set(), 0
end = time.monotonic() + 30.0
while changes < 3 and time.monotonic() < end:
    rows, changes = moving_rows(1.5)
shot("01_first_start_tone")
check("first start: meters move between frames", changes >= 3,
      "%d changed captures in 1.5 s" % changes)

# The frame cadence: distinct pictures a second of the meter row that
# changes most (one-row captures are quick enough to see every frame), and
# the times between them. The rate falls when the machine gives the
# program less time (11.5 a second once on two busy cores); the shortest
# times between pictures do not: the window draws on a fixed cadence, and
# a frame it does draw comes on it, so a quarter of them stay at one or two
# frame times however many frames the load drops, while a window that drew
# 5 pictures a second has none under 200 ms. (Changes under 10 ms apart are
# one frame's parts.)
def row_changes(y, seconds):
    times, last, t0 = [], None, time.monotonic()
    while time.monotonic() - t0 < seconds:
        # A read every 5 ms resolves frames 33 ms apart (see moving_rows).
        time.sleep(0.005)
        row = screen.capture(y, 1).row(0)
        if row != last:
            now = time.monotonic()
            if not times or now - times[-1] >= 0.010:
                times.append(now)
            last = row
    return times, time.monotonic() - t0


def row_rate(y, seconds):
    times, elapsed = row_changes(y, seconds)
    return len(times) / elapsed


if rows:
    candidates = sorted(rows)[::3][:40]
    probe_y = max(candidates, key=lambda y: row_rate(y, 0.2))
    times, elapsed = row_changes(probe_y, 2.0)
    rate = len(times) / elapsed
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    quarter = gaps[len(gaps) // 4] if gaps else float("inf")
    print("     meter row y=%d: %.1f distinct pictures a second, a quarter of them %.0f ms or less "
          "apart" % (probe_y, rate, 1000.0 * quarter))
    # A 3 Hz tremolo changes a meter's length all the time: well above the
    # 5 pictures a second the window used to give (twelve: 83 ms apart).
    check("meters redraw many times a second", len(gaps) >= 8 and quarter <= 1.0 / 12.0,
          "%.1f/s, a quarter %.0f ms or less apart" % (rate, 1000.0 * quarter))

def captions(runs, gap=18):
    """The runs of one caption joined: its letters and words stand at most
    13 pixels apart, the bar's items 23 or more."""
    joined = []
    for x0, x1 in runs:
        if joined and x0 - joined[-1][1] < gap:
            joined[-1] = (joined[-1][0], x1)
        else:
            joined.append((x0, x1))
    return joined


# The top bar's items: bright text runs on its middle row, a caption each
# (each page is opened once, not once per letter of its caption). The
# leftmost item after the two arrows is the overview's icon.
bar = screen.capture()
items = captions(bright_runs(bar, 16, 0, W))
print("     top bar items at x: %s" % ", ".join("%d-%d" % item for item in items))
check("top bar shows items", len(items) >= 6, str(items[:10]))


def open_top_item(index):
    x = (items[index][0] + items[index][1]) // 2
    screen.click(x, 16)
    rest_pointer()
    time.sleep(0.5)


# Away to the second page item and back to the overview by its icon.
icon_x = None
for x0, x1 in items:
    if x0 > 90:
        icon_x = (x0 + x1) // 2
        break
check("overview icon on the top bar", icon_x is not None)
if icon_x is not None:
    screen.click(icon_x + 80, 16)
    rest_pointer()
    away = shot("02_away")
    screen.click(icon_x, 16)
    rest_pointer()
    # The overview once the page has changed, its meters watched until they
    # move (as at the start).
    changed_from(away, (PAGE_X, 64, W, H))
    rows_back, changes_back, end = set(), 0, time.monotonic() + PATIENCE
    while changes_back < 3 and time.monotonic() < end:
        rows_back, changes_back = moving_rows(1.5)
    shot("03_overview_again")
    check("the icon opens the overview with moving meters", changes_back >= 3,
          "%d changes" % changes_back)


def page_text_rows(picture, x0):
    """Rows of the page area that hold text-bright pixels."""
    lit = []
    for y in range(66, PAGE_Y1):
        row = picture.row(y, x0, PAGE_X1 - 20)
        if any(v >= 200 for v in row[0::3]):
            lit.append(y)
    return lit


def scroll_bar_present(picture):
    """A thumb: 24 rows or more of one light grey in the bar's column."""
    run, last = 0, None
    for y in range(66, H):
        p = picture.pixel(W - 7, y)
        grey = 120 <= p[0] <= 230 and abs(p[0] - p[1]) < 30 and abs(p[0] - p[2]) < 40
        run = run + 1 if grey and p == last else (1 if grey else 0)
        last = p
        if run >= 24:
            return True
    return False


def page_items():
    """Each top-bar page item in turn (the arrows and the buttons at the
    right left out): its middle, and the screen once it is open."""
    for x0, x1 in items:
        x = (x0 + x1) // 2
        if x < 90 or x > W * 0.8:
            continue
        before = screen.capture()
        screen.click(x, 16)
        rest_pointer()
        # The press taken once the top bar marks the page (the page shown
        # already marks nothing new: its picture after a shorter bound),
        # the page drawn with it.
        changed_from(before, TOP_BAR, 5)
        yield x, screen.settle(0.3, 5.0, region=TOP_BAR)


# Long pages: each top-bar page in turn until one needs a scroll bar.
scrolled_page = None
for x, picture in page_items():
    if scroll_bar_present(picture):
        scrolled_page = x
        break
check("a page taller than the window shows a scroll bar", scrolled_page is not None)
if scrolled_page is not None:
    top = shot("04_long_page_top")
    pictures = [top]
    for _ in range(40):
        screen.key("Next")
        # The end reached once a key moves nothing within a few seconds.
        now = changed_from(pictures[-1], (PAGE_X, 66, W, H), 5)
        if now is None:
            break
        pictures.append(now)
    shot("05_long_page_end")
    check("Page Down scrolls the page", len(pictures) >= 2, "no change after Page Down")
    end = pictures[-1]
    # At the end the content's last row sits inside the window: below the
    # last text row there is no cut text at the bottom edge.
    lit = page_text_rows(end, PAGE_X)
    check("last row scrolled into view", bool(lit) and lit[-1] < PAGE_Y1 - 2,
          "text reaches the bottom edge" if lit else "no text")
    for _ in range(40):
        screen.key("Prior")
        time.sleep(0.1)
    # A page's live values (the uptime's among them) change by themselves
    # while the keys go by, the more the slower the machine: the place is
    # judged by the captions and controls left of the value column, which
    # move only with the scroll.
    fixed = (PAGE_X, 66, PAGE_X + (PAGE_X1 - PAGE_X) * 3 // 5, H)
    wait_for(lambda: screen.capture().changed_box(top, *fixed) is None, PATIENCE)
    back = shot("05_long_page_back")
    box = back.changed_box(top, *fixed)
    check("Page Up brings the top back", box is None, "changed %s" % box)
    # The wheel over a caption-free margin of the page scrolls too.
    screen.wheel(W - 30, H // 2, 3)
    wheeled = changed_from(top, fixed) or screen.capture()
    check("the wheel scrolls the page", wheeled.changed_box(top, *fixed) is not None)

# Sub-page navigation: the page with the most sub-page items.
best = None
for x, picture in page_items():
    runs = bright_runs(picture, 47, 0, PAGE_X1)
    if best is None or len(runs) > len(best[1]):
        best = (x, runs)
check("a page has a sub-page bar", best is not None and len(best[1]) >= 3)
if best is not None:
    x, runs = best
    screen.click(x, 16)
    rest_pointer()
    time.sleep(0.6)
    shot("06_sub_bar")
    check("sub-page bar fits the window", runs[-1][1] < PAGE_X1 - 2,
          "items run to x=%d" % runs[-1][1])

sys.exit(1 if check.failures else 0)
