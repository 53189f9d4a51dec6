#!/usr/bin/env python3
"""The running program's window and its web server, seen from outside.

window_probe.py PORT ID: the switch ID is on the window's only page. A
value set through "/json" must change the screen within a few frames;
the changed pixels are the switch, so a click there (through the XTest
extension) must give the value back, and "/json" must report it.

Only the X libraries (through ctypes, bound in xdriver.py) and loopback
HTTP are used; every
wait is bounded. Prints "ok"/"FAIL" lines; the exit code is the number of
failures (capped at 1).
"""

import ctypes
import json
import sys
import time
import urllib.parse
import urllib.request


# The X libraries as xdriver.py binds them (ctypes prototypes included).
from xdriver import Driver, page_area, x11, xtst  # noqa: E402

# The server takes a change only with a same-site proof; a script gives it
# with this header.
SAME_SITE = {"X-Requested-With": "quillon-test"}

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2

port, item = sys.argv[1], sys.argv[2]
failures = 0


def check(name, good, detail=""):
    global failures
    print(("ok   " if good else "FAIL ") + name + ("" if good else ": " + detail))
    if not good:
        failures += 1


display = x11.XOpenDisplay(None)
if not display:
    print("FAIL no display")
    sys.exit(1)
root = x11.XDefaultRootWindow(display)
width = x11.XDisplayWidth(display, 0)
height = x11.XDisplayHeight(display, 0)


def capture():
    """The screen as rows of bytes, and the bytes per pixel."""
    image = x11.XGetImage(display, root, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None, 0
    im = image.contents
    data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
    step = im.bits_per_pixel // 8
    rows = [data[y * im.bytes_per_line:y * im.bytes_per_line + im.width * step]
            for y in range(im.height)]
    x11.XDestroyImage(image)
    return rows, step


# The columns compared: all, until the page area is known.
columns = (0, width)


def changed(a, b, step, mask=None):
    """The pixels where two pictures differ, row by row: {y: set of x}."""
    out = {}
    for y, (ra, rb) in enumerate(zip(a, b)):
        if ra == rb:
            continue
        xs = {x for x in range(columns[0], min(columns[1], len(ra) // step))
              if ra[x * step:(x + 1) * step] != rb[x * step:(x + 1) * step]}
        if mask is not None:
            xs -= mask.get(y, set())
        if xs:
            out[y] = xs
    return out


def box(pixels):
    ys = sorted(pixels)
    xs = [x for row in pixels.values() for x in row]
    return min(xs), ys[0], max(xs), ys[-1]


def request(members):
    text = json.dumps(members, separators=(",", ":"))
    url = "http://127.0.0.1:%s/json-1/%s" % (port, urllib.parse.quote(text, safe="{}:,\""))
    with urllib.request.urlopen(urllib.request.Request(url, headers=SAME_SITE), timeout=30) as reply:
        return json.loads(reply.read().decode("utf-8", "replace").replace("\0", ""))


def value():
    return str(request({item: {}}).get(item, {}).get("value", ""))


def wait_for(test, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = test()
        if result:
            return result
        time.sleep(0.05)
    return None


def move_pointer(x, y):
    xtst.XTestFakeMotionEvent(display, 0, x, y, 0)
    x11.XSync(display, 0)


# The pointer rests in a corner, away from the controls it would light.
move_pointer(width - 1, height - 1)
time.sleep(0.3)

first, step = capture()
check("screen captured", first is not None and step > 0)
if first is None:
    sys.exit(1)
# On a loaded machine the window may still be drawing its first frames:
# the comparisons start once a second has passed without a change (or
# after 20 s, when something on the page keeps moving: the mask below
# takes it out).
still_since, end = time.monotonic(), time.monotonic() + 20.0
while time.monotonic() < end and time.monotonic() - still_since < 1.0:
    time.sleep(0.1)
    now, _ = capture()
    if changed(first, now, step):
        first, still_since = now, time.monotonic()
# The navigation side bar's readouts (the processor loads among them, new
# once a second, in figures of changing width) move on their own: the
# comparisons keep to the page area beside it.
area = page_area(Driver().capture())
columns = (area[0], area[2])
print("     page area from x %d to %d" % columns)
# Pixels that change on their own (meters, clocks) are left out of every
# comparison: a second of pictures marks them.
mask = {}
previous = first
for _ in range(10):
    time.sleep(0.1)
    now, _ = capture()
    for y, xs in changed(previous, now, step).items():
        mask.setdefault(y, set()).update(xs)
    previous = now
before = previous

start = value()
check("switch read through /json", start in ("0", "1"), repr(start))
if start not in ("0", "1"):
    sys.exit(1)
flipped = "0" if start == "1" else "1"
request({item: {"new_value": flipped}})
check("switch set through /json", value() == flipped, value())

# The window shows the change within its next frames (30 a second; a
# loaded machine and the sanitizers are given up to 15 s).
set_at = time.monotonic()
shown = wait_for(lambda: changed(before, capture()[0], step, mask), 15.0)
check("window shows the value set through /json", bool(shown),
      "no pixel changed in 15 s")
if not shown:
    sys.exit(1)
print("     shown after %.0f ms" % ((time.monotonic() - set_at) * 1000))
x0, y0, x1, y1 = box(shown)
# A switch's row may span the page's width, never more than a row's height.
check("change confined to one row", y1 - y0 < height // 8,
      "changed box %d,%d-%d,%d" % (x0, y0, x1, y1))


def still(seconds=15.0):
    """The picture once two pictures running are alike (the pixels that
    move on their own left out), or the last one after SECONDS."""
    last = capture()[0]
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.1)
        now = capture()[0]
        if not changed(last, now, step, mask):
            return now
        last = now
    return last


# Let the frame in progress finish before the click.
settled = still()
# The pointer on the switch lights it; that look is the reference, so
# what changes after the press is the press's alone: waited for (a loaded
# machine draws late; bounded, as a look that did not change never shows).
move_pointer((x0 + x1) // 2, (y0 + y1) // 2)
wait_for(lambda: changed(settled, capture()[0], step, mask), 5.0)
hovered = still()
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XSync(display, 0)
clicked = wait_for(lambda: value() == start, 15.0)
check("switch clicked in the window shows in /json", bool(clicked), value())
pressed = wait_for(lambda: changed(hovered, capture()[0], step, mask), 15.0)
check("the click shows in the window", bool(pressed), "no pixel changed in 15 s")
if pressed:
    px0, py0, px1, py1 = box(pressed)
    check("the click's change lies on the switch", py0 >= y0 and py1 <= y1,
          "changed box %d,%d-%d,%d" % (px0, py0, px1, py1))
move_pointer(width - 1, height - 1)

sys.exit(1 if failures else 0)
