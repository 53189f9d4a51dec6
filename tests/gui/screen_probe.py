"""The running program's window seen from outside, as an operator sees it.

A small library for the probes that drive the program under Xvfb: the
screen captured through Xlib (ctypes), pointer and keys through the XTest
extension, pictures written as PNG for a person to look at, and the web
server's "/json" on loopback. Only the standard library and the X
libraries are used; every wait is bounded.
"""

import ctypes
import json
import struct
import time
import urllib.parse
import urllib.request
import zlib

# The server takes a change only with a same-site proof; a script gives it
# with this header.
SAME_SITE = {"X-Requested-With": "quillon-test"}


# The X libraries and their prototypes, as the window tests' driver binds them.
from xdriver import ALL_PLANES, Z_PIXMAP, XImage, page_area, wait_for, x11, xtst  # noqa: E402,F401


class Picture:
    """A captured screen: width, height and RGB bytes, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    at = pixel  # as xdriver's pictures name it (xdriver.page_area)

    def row(self, y, x0=0, x1=None):
        x1 = self.width if x1 is None else x1
        return self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]

    def region(self, x0, y0, x1, y1):
        """The bytes of a rectangle [x0, x1) x [y0, y1)."""
        return b"".join(self.row(y, x0, x1) for y in range(y0, y1))

    def changed_box(self, other, x0=0, y0=0, x1=None, y1=None):
        """The smallest box holding every pixel that differs, or None."""
        x1 = self.width if x1 is None else x1
        y1 = self.height if y1 is None else y1
        box = None
        for y in range(y0, y1):
            a, b = self.row(y, x0, x1), other.row(y, x0, x1)
            if a == b:
                continue
            xs = [x0 + i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
            if box is None:
                box = [xs[0], y, xs[-1], y]
            else:
                box = [min(box[0], xs[0]), box[1], max(box[2], xs[-1]), y]
        return box

    def save_png(self, path):
        raw = b"".join(b"\0" + self.row(y) for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            out.write(chunk(b"IEND", b""))


class Screen:
    """The X display named by DISPLAY: capture, pointer, keys."""

    def __init__(self):
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no display")
        self.root = x11.XDefaultRootWindow(self.display)
        self.width = x11.XDisplayWidth(self.display, 0)
        self.height = x11.XDisplayHeight(self.display, 0)

    def capture(self, y0=0, rows=None):
        """The screen, or the band of rows from y0, as a Picture."""
        rows = self.height - y0 if rows is None else rows
        image = x11.XGetImage(self.display, self.root, 0, y0, self.width, rows, ALL_PLANES,
                              Z_PIXMAP)
        if not image:
            return None
        im = image.contents
        w, h, stride, step = im.width, im.height, im.bytes_per_line, im.bits_per_pixel // 8
        data = ctypes.string_at(im.data, stride * h)
        x11.XDestroyImage(image)
        rgb = bytearray(w * h * 3)
        for y in range(h):
            line = data[y * stride:y * stride + w * step]
            # 24-bit TrueColor in little-endian BGRX order.
            rgb[y * w * 3:(y + 1) * w * 3:3] = line[2::step]
            rgb[y * w * 3 + 1:(y + 1) * w * 3:3] = line[1::step]
            rgb[y * w * 3 + 2:(y + 1) * w * 3:3] = line[0::step]
        return Picture(w, h, bytes(rgb))

    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.display, 0, int(x), int(y), 0)
        x11.XSync(self.display, 0)

    def click(self, x, y, button=1, settle=0.05):
        self.move(x, y)
        time.sleep(settle)
        xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        x11.XSync(self.display, 0)

    def wheel(self, x, y, notches):
        """Turns the wheel over (x, y): positive notches scroll down."""
        self.move(x, y)
        button = 5 if notches > 0 else 4
        for _ in range(abs(notches)):
            xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
            xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        x11.XSync(self.display, 0)

    def key(self, name, modifiers=()):
        """Presses and lets go of a key by keysym name, with modifier keys held."""
        codes = [x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(m.encode()))
                 for m in modifiers]
        code = x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(name.encode()))
        for c in codes:
            xtst.XTestFakeKeyEvent(self.display, c, 1, 0)
        xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        for c in reversed(codes):
            xtst.XTestFakeKeyEvent(self.display, c, 0, 0)
        x11.XSync(self.display, 0)

    def settle(self, seconds=1.0, limit=20.0, region=None):
        """Waits until the screen (or a region of it) stays still for a while."""
        last = self.capture()
        still, end = time.monotonic(), time.monotonic() + limit
        while time.monotonic() < end and time.monotonic() - still < seconds:
            time.sleep(0.1)
            now = self.capture()
            box = last.changed_box(now, *region) if region else last.changed_box(now)
            if box is not None:
                last, still = now, time.monotonic()
        return last


class Web:
    """The program's "/json" on a loopback port."""

    def __init__(self, port):
        self.port = port

    def request(self, members):
        text = json.dumps(members, separators=(",", ":"))
        url = "http://127.0.0.1:%s/json-1/%s" % (self.port,
                                                 urllib.parse.quote(text, safe="{}:,\""))
        with urllib.request.urlopen(urllib.request.Request(url, headers=SAME_SITE), timeout=30) as reply:
            return json.loads(reply.read().decode("utf-8", "replace").replace("\0", ""))

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%s%s" % (self.port, path),
                                    timeout=30) as reply:
            return reply.read()




class Checks:
    """"ok"/"FAIL" lines and their count."""

    def __init__(self):
        self.failures = 0

    def __call__(self, name, good, detail=""):
        print(("ok   " if good else "FAIL ") + name + ("" if good or not detail else ": " + detail),
              flush=True)
        if not good:
            self.failures += 1
        return good
