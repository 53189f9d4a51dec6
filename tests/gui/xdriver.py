"""The running program seen and driven from outside: screenshots, XTest
pointer and keys, loopback "/json".

Only the X libraries (through ctypes), zlib and loopback HTTP are used, so
the tests need nothing beyond the packages the build already installs.
Every wait is bounded.
"""

import ctypes
import functools
import json
import struct
import time
import urllib.parse
import urllib.request
import zlib

# The server takes a change only with a same-site proof; a script gives it
# with this header.
SAME_SITE = {"X-Requested-With": "quillon-test"}


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


class _Rows:
    """The pixels of a captured image, (r, g, b) per pixel row by row as a
    list would hold them, each row turned into tuples only once it is read:
    a capture costs a copy of the image, not a tuple per pixel of the
    screen (a third of a second at 1024x768), and most reads look at a few
    rows."""

    def __init__(self, width, height, data, stride, step, order):
        self.width, self.height = width, height
        self.data, self.stride, self.step, self.order = data, stride, step, order
        self.rows = [None] * height

    def row(self, y):
        got = self.rows[y]
        if got is None:
            start = y * self.stride
            line = self.data[start:start + self.width * self.step]
            r, g, b = self.order
            got = list(zip(line[r::self.step], line[g::self.step], line[b::self.step]))
            self.rows[y] = got
        return got

    def raw_row(self, y, x0, x1):
        start = y * self.stride
        return self.data[start + x0 * self.step:start + x1 * self.step]

    def __len__(self):
        return self.width * self.height

    def __iter__(self):
        for y in range(self.height):
            yield from self.row(y)

    def __getitem__(self, index):
        w = self.width
        if isinstance(index, slice):
            start, stop, stride = index.indices(w * self.height)
            if stride != 1:
                return [self[i] for i in range(start, stop, stride)]
            out = []
            while start < stop:
                y, x = divmod(start, w)
                end = min(stop, (y + 1) * w)
                out.extend(self.row(y)[x:x + end - start])
                start = end
            return out
        if index < 0:
            index += w * self.height
        if not 0 <= index < w * self.height:
            raise IndexError(index)
        y, x = divmod(index, w)
        return self.row(y)[x]


class Screen:
    """A picture of the screen: width, height and rows of (r, g, b)."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        if isinstance(self.pixels, _Rows):
            # Straight to the row: no flat index to divide back.
            return self.pixels.row(y)[x]
        return self.pixels[y * self.width + x]

    def row(self, y, x0, x1):
        """Pixels x0 to x1 of row y."""
        if isinstance(self.pixels, _Rows):
            return self.pixels.row(y)[x0:x1]
        return self.pixels[y * self.width + x0:y * self.width + x1]

    def crop(self, x0, y0, x1, y1):
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.width, x1), min(self.height, y1)
        rows = [self.row(y, x0, x1) for y in range(y0, y1)]
        return Screen(x1 - x0, y1 - y0, [p for row in rows for p in row])

    def save_png(self, path):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for r, g, b in self.pixels[y * self.width:(y + 1) * self.width]:
                raw += bytes((r, g, b))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
            out.write(chunk(b"IEND", b""))

    def differs(self, other, box=None):
        """The box (x0, y0, x1, y1) of the pixels that differ, or None."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        found = None
        raw = isinstance(self.pixels, _Rows) and isinstance(other.pixels, _Rows) and \
            (self.pixels.stride, self.pixels.step, self.pixels.order) == \
            (other.pixels.stride, other.pixels.step, other.pixels.order)
        for y in range(y0, y1):
            # Rows of the same bytes hold the same pixels (the bytes also
            # hold padding, so rows of other bytes are compared as pixels).
            if raw and self.pixels.raw_row(y, x0, x1) == other.pixels.raw_row(y, x0, x1):
                continue
            row_a = self.row(y, x0, x1)
            row_b = other.row(y, x0, x1)
            if row_a == row_b:
                continue
            xs = [x0 + i for i, (a, b) in enumerate(zip(row_a, row_b)) if a != b]
            if found is None:
                found = [xs[0], y, xs[-1] + 1, y + 1]
            else:
                found = [min(found[0], xs[0]), found[1], max(found[2], xs[-1] + 1), y + 1]
        return tuple(found) if found else None


def load_png(path):
    """A picture saved by Screen.save_png (8-bit RGB, filter 0 rows)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    pixels = []
    for y in range(height):
        row = raw[y * stride + 1:(y + 1) * stride]
        pixels.extend(zip(row[0::3], row[1::3], row[2::3]))
    return Screen(width, height, pixels)


@functools.lru_cache(maxsize=1 << 16)
def luminance(rgb):
    """Relative luminance (sRGB), computed here in double precision (a
    screen holds few colours: each is worked out once)."""

    def lin(v):
        x = v / 255.0
        return x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4

    r, g, b = rgb
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    hi, lo = max(la, lb), min(la, lb)
    return (hi + 0.05) / (lo + 0.05)


# The top bar's rows: the pages begin below them.
TOP_BAR = 34


# The window's one-pixel X border, drawn in the screen's white.
BORDER = (255, 255, 255)


def _pixel(screen, x, y):
    """One pixel of a picture, without turning its whole row into tuples."""
    rows = getattr(screen, "pixels", None)
    if isinstance(rows, _Rows):
        raw = rows.raw_row(y, x, x + 1)
        r, g, b = rows.order
        return raw[r], raw[g], raw[b]
    return screen.at(x, y)


def window_edges(screen):
    """The window's right and bottom edges (the first column and row past
    its content): where its border runs along the screen's right and bottom
    edges (a window as large as the screen allows) the border's column and
    row, else the screen's edges (a window manager's frame, or a window
    smaller than the screen)."""
    w, h = screen.width, screen.height
    rows = list(range(0, h, 8)) + [h - 1]
    columns = list(range(0, w, 8)) + [w - 1]
    right = w - 1 if all(_pixel(screen, w - 1, y) == BORDER for y in rows) else w
    bottom = h - 1 if all(_pixel(screen, x, h - 1) == BORDER for x in columns) else h
    return right, bottom


def _side_bar_edge(screen, y, inward, right):
    """The column just past a navigation side bar along a window edge, or
    None. The side bar's first row (its hide switch) is a framed block on a
    ground of its own running from the window's edge: frame, a long run of
    one ground colour, the same frame again. `inward` is +1 from the left
    edge, -1 from the right one (the window's content ends before `right`)."""
    w = screen.width
    start = 1 if inward > 0 else right - 1  # inside the window's one-pixel border
    frame, ground = screen.at(start, y), screen.at(start + inward, y)
    if frame == ground:
        return None
    x = start + inward
    while 0 <= x < w and screen.at(x, y) == ground:
        x += inward
    if not 0 <= x < w or abs(x - start) < 100 or abs(x - start) > w // 2:
        return None
    if screen.at(x, y) != frame:
        return None
    return x + inward


def page_area(screen):
    """The box (x0, y0, x1, y1) the pages are drawn in: below the top bar,
    beside the navigation side bar where one is shown (found from its drawn
    width), so comparisons and positions leave the side bar's moving mini
    meters out; it ends at the window's own right and bottom edges (inside
    the border, `window_edges`)."""
    right, bottom = window_edges(screen)
    # A page with sub-pages has their bar above the side bar.
    for y in range(TOP_BAR + 2, min(TOP_BAR + 64, screen.height), 2):
        left = _side_bar_edge(screen, y, 1, right)
        if left is not None:
            return left, TOP_BAR, right, bottom
        edge = _side_bar_edge(screen, y, -1, right)
        if edge is not None:
            return 0, TOP_BAR, edge + 1, bottom
    return 0, TOP_BAR, right, bottom


class Driver:
    def __init__(self, port=None):
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no display")
        self.root = x11.XDefaultRootWindow(self.display)
        self.width = x11.XDisplayWidth(self.display, 0)
        self.height = x11.XDisplayHeight(self.display, 0)
        self.port = port
        # The page area (x0, y0, x1, y1), once the window shows its pages.
        self.page = (0, TOP_BAR, self.width, self.height)

    # --- screen
    def capture(self):
        image = x11.XGetImage(self.display, self.root, 0, 0, self.width, self.height, ALL_PLANES,
                              Z_PIXMAP)
        if not image:
            return None
        im = image.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        step = im.bits_per_pixel // 8
        # 32-bit TrueColor, least significant byte first: B, G, R, pad.
        pixels = _Rows(im.width, im.height, data, im.bytes_per_line, step, (2, 1, 0))
        w, h = im.width, im.height
        x11.XDestroyImage(image)
        return Screen(w, h, pixels)

    def settle(self, seconds=20.0, still=0.6, box=None, live=None):
        """Waits until the screen (or a box of it) stayed the same for `still`
        seconds; returns the last picture. With `live` (width, height), a
        change that fits in a box of that size is a live readout ticking,
        not a redraw: it is taken into the picture without waiting for it
        to stop."""
        last = self.capture()
        since, end = time.monotonic(), time.monotonic() + seconds
        while time.monotonic() < end and time.monotonic() - since < still:
            time.sleep(0.1)
            now = self.capture()
            changed = now.differs(last, box)
            if changed:
                ticking = live is not None and changed[2] - changed[0] <= live[0] and \
                    changed[3] - changed[1] <= live[1]
                last = now
                if not ticking:
                    since = time.monotonic()
        return last

    def redrawn(self, before, seconds=15.0, box=None, live=None):
        """Waits (up to SECONDS: a loaded machine draws late) until the screen
        (or a box of it) differs from the picture BEFORE, then until it
        settles; returns the settled picture, or the last one when nothing
        changed. A pause of a fixed length before reading the screen would
        read the old picture whenever the redraw comes after it."""
        box = box or (0, 0, before.width, before.height)

        def redraw():
            change = self.capture().differs(before, box)
            return change and (live is None or change[2] - change[0] > live[0] or
                               change[3] - change[1] > live[1])

        wait_for(redraw, seconds, pause=0.1)
        return self.settle(seconds=seconds, box=box, live=live)

    # --- pointer
    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.display, 0, int(x), int(y), 0)
        x11.XSync(self.display, 0)

    def button(self, number, down):
        xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
        x11.XSync(self.display, 0)

    def click(self, x, y, number=1, pause=0.05):
        self.move(x, y)
        time.sleep(pause)
        self.button(number, True)
        time.sleep(pause)
        self.button(number, False)

    def double_click(self, x, y, number=1, pause=0.05):
        """Two clicks sent as one batch: the X server stamps the four events
        a moment apart however long this client or the server waits for a
        core, so a window manager's double-click time holds on a loaded
        machine (two clicks a pause apart each, synced, missed it there)."""
        self.move(x, y)
        time.sleep(pause)
        for down in (True, False, True, False):
            xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
        x11.XSync(self.display, 0)

    def press_seen(self, x, y, box, away, seconds=30.0):
        """A press on the button at (x, y), seen to land: held until BOX
        shows the button pressed, let go, the pointer moved AWAY, then
        waited for until BOX no longer shows the pressed button (the window
        has then taken the release, and with it the press's work; the
        button may come back as it was or disabled). Whether both were
        seen. A pause of a fixed length after a click can end before a
        loaded window has taken it, and a check that nothing changed then
        proves nothing."""
        before = self.capture()
        self.move(x, y)
        time.sleep(0.05)
        self.button(1, True)
        pressed = wait_for(lambda: (lambda p: p if p.differs(before, box) else None)(
            self.capture()), seconds, pause=0.05)
        self.button(1, False)
        time.sleep(0.05)
        self.move(*away)
        if pressed is None:
            return False
        return bool(wait_for(lambda: self.capture().differs(pressed, box), seconds, pause=0.05))

    def drag(self, x0, y0, x1, y1, steps=12, pause=0.03):
        self.move(x0, y0)
        time.sleep(0.1)
        self.button(1, True)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
            time.sleep(pause)
        time.sleep(0.2)
        self.button(1, False)

    # --- keys
    def keycode(self, name):
        sym = x11.XStringToKeysym(name.encode())
        code = x11.XKeysymToKeycode(self.display, sym)
        if not code:
            raise ValueError("no key for " + name)
        return code

    def key(self, name, down):
        xtst.XTestFakeKeyEvent(self.display, self.keycode(name), 1 if down else 0, 0)
        x11.XSync(self.display, 0)

    def press(self, *names, pause=0.03):
        """A chord: the names pressed in order, released in reverse."""
        for name in names:
            self.key(name, True)
            time.sleep(pause)
        for name in reversed(names):
            self.key(name, False)
            time.sleep(pause)

    def type_text(self, text, pause=0.03):
        names = {" ": "space", ".": "period", "-": "minus", ",": "comma", "/": "slash",
                 ":": "colon", "_": "underscore"}
        for ch in text:
            name = names.get(ch, ch)
            if ch.isupper():
                self.press("Shift_L", ch, pause=pause)
            else:
                self.press(name, pause=pause)

    # --- web
    def request(self, members, timeout=30, busy_for=120):
        text = json.dumps(members, separators=(",", ":"))
        url = "http://127.0.0.1:%s/json-1/%s" % (self.port, urllib.parse.quote(text, safe="{}:,\""))
        # The server answers "DATA NOT AVAILABLE" when the instance stayed
        # busy for 7.5 s (a slow machine: a pass or a load holding it); a
        # page asks again at its next poll, and so does a test, for a while.
        end = time.monotonic() + busy_for
        while True:
            with urllib.request.urlopen(urllib.request.Request(url, headers=SAME_SITE),
                                        timeout=timeout) as reply:
                answer = json.loads(reply.read().decode("utf-8", "replace").replace("\0", ""))
            if answer != "DATA NOT AVAILABLE" or time.monotonic() >= end:
                return answer
            time.sleep(0.2)

    def value(self, item):
        return request_value(self, item)


def request_value(driver, item):
    return driver.request({str(item): {}}).get(str(item), {}).get("value")


def wait_for(test, seconds, pause=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = test()
        if result:
            return result
        time.sleep(pause)
    return None


class _SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong),
                ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong),
                ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", _SelectionRequest),
                ("notify", _SelectionNotify), ("pad", ctypes.c_long * 24)]


x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_ulong]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.POINTER(_Event)]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31


class ClipboardOwner:
    """Offers a text on the CLIPBOARD selection as another program would;
    serve() answers the requests that arrive (UTF8_STRING, STRING, TARGETS)."""

    def __init__(self, text):
        self.display = x11.XOpenDisplay(None)
        root = x11.XDefaultRootWindow(self.display)
        self.window = x11.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        atom = lambda name: x11.XInternAtom(self.display, name.encode(), 0)
        self.clipboard, self.utf8, self.targets = atom("CLIPBOARD"), atom("UTF8_STRING"), atom(
            "TARGETS")
        self.string = 31  # XA_STRING
        self.atom_type = 4  # XA_ATOM
        self.data = text.encode("utf-8")
        self.requests = 0
        x11.XSetSelectionOwner(self.display, self.clipboard, self.window, 0)
        x11.XSync(self.display, 0)

    def owned(self):
        return x11.XGetSelectionOwner(self.display, self.clipboard) == self.window

    def serve(self, seconds):
        end = time.monotonic() + seconds
        event = _Event()
        while time.monotonic() < end:
            if not x11.XPending(self.display):
                time.sleep(0.01)
                continue
            x11.XNextEvent(self.display, ctypes.byref(event))
            if event.type != SELECTION_REQUEST:
                continue
            r = event.request
            prop = r.property or r.target
            reply = _Event()
            reply.notify.type = SELECTION_NOTIFY
            reply.notify.requestor, reply.notify.selection = r.requestor, r.selection
            reply.notify.target, reply.notify.time = r.target, r.time
            reply.notify.property = prop
            if r.target == self.targets:
                atoms = (ctypes.c_ulong * 3)(self.targets, self.utf8, self.string)
                x11.XChangeProperty(self.display, r.requestor, prop, self.atom_type, 32, 0, atoms, 3)
            elif r.target in (self.utf8, self.string):
                buf = ctypes.create_string_buffer(self.data, len(self.data))
                x11.XChangeProperty(self.display, r.requestor, prop, r.target, 8, 0, buf,
                                    len(self.data))
                self.requests += 1
            else:
                reply.notify.property = 0
            x11.XSendEvent(self.display, r.requestor, 0, 0, ctypes.byref(reply))
            x11.XFlush(self.display)

    def close(self):
        x11.XDestroyWindow(self.display, self.window)
        x11.XCloseDisplay(self.display)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _AnyEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]


def find_window(driver, title="Quillon"):
    """The top-level window of that title (0 when there is none)."""
    root_back, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(driver.display, driver.root, ctypes.byref(root_back),
                          ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
        return 0
    found = 0
    for i in range(count.value):
        name = ctypes.c_char_p()
        if x11.XFetchName(driver.display, children[i], ctypes.byref(name)) and name.value:
            if name.value.decode("utf-8", "replace") == title:
                found = children[i]
        if name:
            x11.XFree(name)
    if children:
        x11.XFree(children)
    return found


def request_close(driver, window):
    """What a window manager's close button sends: WM_DELETE_WINDOW."""
    event = _AnyEvent()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = x11.XInternAtom(driver.display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(driver.display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0
    x11.XSendEvent(driver.display, window, 0, 0, ctypes.cast(ctypes.byref(event),
                                                             ctypes.POINTER(_Event)))
    x11.XSync(driver.display, 0)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(XWindowAttributes)]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                   ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_void_p)]
x11.XGetAtomName.restype = ctypes.c_void_p
x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

IS_VIEWABLE = 2


def viewable(driver, window):
    """Whether the window is mapped and all its ancestors are."""
    a = XWindowAttributes()
    return bool(x11.XGetWindowAttributes(driver.display, window, ctypes.byref(a))) and \
        a.map_state == IS_VIEWABLE


def window_geometry(driver, window):
    """The window's inside on the screen: x, y, width, height."""
    a = XWindowAttributes()
    if not x11.XGetWindowAttributes(driver.display, window, ctypes.byref(a)):
        return None
    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(driver.display, window, driver.root, 0, 0, ctypes.byref(x),
                              ctypes.byref(y), ctypes.byref(child))
    return x.value, y.value, a.width, a.height


def window_property(driver, window, name):
    """A property's 32-bit items (a list; empty when it is not set)."""
    atom = x11.XInternAtom(driver.display, name.encode(), 0)
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    x11.XGetWindowProperty(driver.display, window, atom, 0, 1024, 0, 0, ctypes.byref(kind),
                           ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                           ctypes.byref(data))
    items = []
    if data.value:
        if fmt.value == 32:
            items = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value])
        x11.XFree(data)
    return items


def atom_names(driver, atoms):
    names = []
    for atom in atoms:
        name = x11.XGetAtomName(driver.display, atom)
        if name:
            names.append(ctypes.string_at(name).decode())
            x11.XFree(name)
    return names


def send_to_root(driver, window, message, *data):
    """A client message about the window to the window manager (as a pager
    or task bar sends it)."""
    event = _AnyEvent()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = x11.XInternAtom(driver.display, message.encode(), 0)
    event.client.format = 32
    for i, value in enumerate(data):
        event.client.data[i] = value
    # SubstructureRedirectMask | SubstructureNotifyMask
    x11.XSendEvent(driver.display, driver.root, 0, 0x180000,
                   ctypes.cast(ctypes.byref(event), ctypes.POINTER(_Event)))
    x11.XSync(driver.display, 0)


# --- the requests one client sends, through the X RECORD extension

class _RecordRange8(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ubyte), ("last", ctypes.c_ubyte)]


class _RecordRange16(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ushort), ("last", ctypes.c_ushort)]


class _RecordExtRange(ctypes.Structure):
    _fields_ = [("ext_major", _RecordRange8), ("ext_minor", _RecordRange16)]


class _RecordRange(ctypes.Structure):
    _fields_ = [("core_requests", _RecordRange8), ("core_replies", _RecordRange8),
                ("ext_requests", _RecordExtRange), ("ext_replies", _RecordExtRange),
                ("delivered_events", _RecordRange8), ("device_events", _RecordRange8),
                ("errors", _RecordRange8), ("client_started", ctypes.c_int),
                ("client_died", ctypes.c_int)]


class _RecordData(ctypes.Structure):
    _fields_ = [("id_base", ctypes.c_ulong), ("server_time", ctypes.c_ulong),
                ("client_seq", ctypes.c_ulong), ("category", ctypes.c_int),
                ("client_swapped", ctypes.c_int), ("data", ctypes.c_void_p),
                ("data_len", ctypes.c_ulong)]


_RECORD_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_RecordData))
xtst.XRecordQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
xtst.XRecordAllocRange.restype = ctypes.POINTER(_RecordRange)
xtst.XRecordCreateContext.restype = ctypes.c_ulong
xtst.XRecordCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.c_int,
                                      ctypes.POINTER(ctypes.POINTER(_RecordRange)), ctypes.c_int]
xtst.XRecordEnableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong, _RECORD_CALLBACK,
                                      ctypes.c_void_p]
xtst.XRecordDisableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XRecordFreeContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XRecordFreeData.argtypes = [ctypes.POINTER(_RecordData)]
x11.XQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]

RECORD_FROM_CLIENT = 1
# The context's datum flags: each recorded request carries the server's time
# (milliseconds) at which the server took it in.
RECORD_FROM_SERVER_TIME, RECORD_FROM_CLIENT_TIME = 1, 2
SEND_EVENT = 25  # core requests
PUT_IMAGE = 72


def record_available(driver):
    major, minor = ctypes.c_int(), ctypes.c_int()
    return bool(xtst.XRecordQueryVersion(driver.display, ctypes.byref(major),
                                         ctypes.byref(minor)))


def extension_opcode(driver, name):
    """The extension's major request code (None when the server lacks it)."""
    major, event, error = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    if not x11.XQueryExtension(driver.display, name.encode(), ctypes.byref(major),
                               ctypes.byref(event), ctypes.byref(error)):
        return None
    return major.value


class RequestRecord:
    """Every request the client owning the window sends while it runs (its
    other connections are clients of their own): started by start(),
    ended by stop(). `requests` counts them by (major, minor) code;
    `images` lists each image request as (kind, width, height, x, y): core
    PutImage, MIT-SHM's ShmPutImage, and any RENDER request (a picture
    composed on the server). `sent` lists each event the client sends (core
    SendEvent) as (event type, server time in ms); with `times` the times
    are the server's when it took each request in, else 0."""

    def __init__(self, driver, window, times=False):
        import threading
        self.threading = threading
        self.window = window
        self.control = x11.XOpenDisplay(None)
        self.data = x11.XOpenDisplay(None)
        self.shm = extension_opcode(driver, "MIT-SHM")
        self.render = extension_opcode(driver, "RENDER")
        self.requests, self.images, self.sent = {}, [], []
        self.callback = _RECORD_CALLBACK(self._intercepted)
        clients = (ctypes.c_ulong * 1)(window)
        ranges = (ctypes.POINTER(_RecordRange) * 2)()
        core, ext = xtst.XRecordAllocRange(), xtst.XRecordAllocRange()
        core.contents.core_requests.first, core.contents.core_requests.last = 1, 127
        ext.contents.ext_requests.ext_major.first = 128
        ext.contents.ext_requests.ext_major.last = 255
        ext.contents.ext_requests.ext_minor.first = 0
        ext.contents.ext_requests.ext_minor.last = 0xFFFF
        ranges[0], ranges[1] = core, ext
        flags = RECORD_FROM_SERVER_TIME | RECORD_FROM_CLIENT_TIME if times else 0
        self.context = xtst.XRecordCreateContext(self.control, flags, clients, 1, ranges, 2)
        self.times = times
        x11.XFree(core)
        x11.XFree(ext)
        x11.XSync(self.control, 0)
        self.thread = None

    def _intercepted(self, _closure, recorded):
        r = recorded.contents
        try:
            if r.category != RECORD_FROM_CLIENT or not r.data or r.data_len < 1:
                return
            head = ctypes.string_at(r.data, min(r.data_len * 4, 24))
            order = ">" if r.client_swapped else "<"
            major, minor = head[0], head[1]
            key = (major, minor if major >= 128 else 0)
            self.requests[key] = self.requests.get(key, 0) + 1
            # A request longer than 256 KB (BIG-REQUESTS) has a zero length
            # field and its length in the next four bytes.
            at = 4 if struct.unpack(order + "H", head[2:4])[0] else 8
            if major == PUT_IMAGE and len(head) >= at + 16:
                w, h, x, y = struct.unpack(order + "HHhh", head[at + 8:at + 16])
                self.images.append(("PutImage", w, h, x, y))
            elif major == self.shm and minor == 3 and len(head) >= at + 24:
                w, h = struct.unpack(order + "HH", head[at + 12:at + 16])
                x, y = struct.unpack(order + "hh", head[at + 16:at + 20])
                self.images.append(("ShmPutImage", w, h, x, y))
            elif major == self.render:
                self.images.append(("Render %d" % minor, 0, 0, 0, 0))
            elif major == SEND_EVENT and len(head) >= 13:
                # The event follows the destination and the mask; a sent
                # event's type may carry the "sent" bit.
                self.sent.append((head[12] & 0x7F, r.server_time if self.times else 0))
        finally:
            xtst.XRecordFreeData(recorded)

    def start(self):
        self.requests, self.images, self.sent = {}, [], []
        self.thread = self.threading.Thread(
            target=xtst.XRecordEnableContext,
            args=(self.data, self.context, self.callback, None), daemon=True)
        self.thread.start()
        # The data connection is recording once the server's first reply
        # (start of data) came back.
        time.sleep(0.2)

    def stop(self):
        xtst.XRecordDisableContext(self.control, self.context)
        x11.XSync(self.control, 0)
        self.thread.join(timeout=10)
        return not self.thread.is_alive()

    def record(self, seconds):
        """Starts, waits SECONDS, stops; the image requests seen."""
        self.start()
        time.sleep(seconds)
        self.stop()
        return list(self.images)

    def close(self):
        xtst.XRecordFreeContext(self.control, self.context)
        x11.XCloseDisplay(self.control)
        x11.XCloseDisplay(self.data)
