#!/usr/bin/env python3
"""Keys, pastes and the keyboard's layout, through the running window.

keys_test.py QUILLON: the program under private Xvfb servers, driven with
XTest and read back from "/json", its log and the screen.
- Pastes from another program's clipboard into a text entry that stores
  up to 8,192 bytes (the RDS PS text, with the FM output on): a text whose
  UTF-8 fits the entry's 8,192-byte edit buffer with its terminator (8,191
  bytes, also where the last character is two or three bytes wide)
  arrives whole; 8,192 bytes in fewer than 8,192 characters (a two- or
  three-byte last character, two-byte characters only) are refused: the
  reason is drawn under the entry and logged with the size, and the
  stored value stays as it was; 8,192 ASCII characters, one more than the
  entry holds, are refused at the paste (the entry keeps its text, the
  reason with the size under it and in the log), never cut to what fits.
- The keyboard mapping changed while the program runs (a spare keycode
  given a keysym and a letter's keycode given another one with
  XChangeKeyboardMapping, then a layout switch with setxkbmap): typing
  with those keycodes gives the new keysyms' characters, and the log holds
  no "Ignored message: MappingNotify".
- The preset save dialog's list of the pages a new preset includes: one
  row per page of settings the navigator holds (from the structure
  document the browser is served and the pages' kinds in "/json"), each
  top-bar page's row as wide as its top-bar caption and in its place, and
  no row for the menu page outside the navigator ("BUTTONS").
- Under a window manager: after Alt+Left and after Alt+Right, Return does
  not toggle fullscreen (the released Alt does not stick); Alt+Return
  itself toggles it both ways.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import ctypes
import json
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

import program_session
import screen_text
import xdriver

x11 = xdriver.x11
xtst = xdriver.xtst

PS_TEXT = 9984  # RDS PS text: 8,192 bytes stored
FM_OUTPUT = 109  # "FM output enabled": the RDS texts take typing with it
POLL_FILE = 9990  # a plain text entry (256 bytes) for the typed keys
BEFORE = "KEEP"
LIMIT = 8192  # the edit buffer, terminator included
# How long the window may take to take keys and show their change.
PATIENCE = 30.0

# (name, pasted text, what the stored value is then: the text itself,
# None for a commit refused, "paste" for the paste itself refused; both
# keep the value as it was)
PASTES = [
    ("8,191 ASCII bytes", "a" * 8191, "whole"),
    ("8,191 bytes ending in a two-byte character", "b" * 8189 + "\u00e9", "whole"),
    ("8,191 bytes ending in a three-byte character", "c" * 8188 + "\u20ac", "whole"),
    ("8,192 ASCII bytes", "d" * 8192, "paste"),
    ("8,192 bytes ending in a two-byte character", "e" * 8190 + "\u00e9", None),
    ("8,192 bytes ending in a three-byte character", "f" * 8189 + "\u20ac", None),
    ("8,192 bytes of two-byte characters", "\u00e9" * 4096, None),
]


def serve_clipboard(owner, done):
    while not done.is_set():
        owner.serve(0.2)


def entry_rows(picture, d):
    x0, y0, _, y1 = d.page
    runs = [r for r in screen_text.text_runs(picture, box=(x0, y0, x0 + 400, y1))
            if r.box[0] < x0 + 10]
    return sorted(((r.box[1] + r.box[3]) // 2 for r in runs))


def pastes(session, check):
    """The paste cases of PASTES into the PS text's entry."""
    program = session.program
    d = program.driver
    value = lambda: d.request({str(PS_TEXT): {}})[str(PS_TEXT)]
    d.request({str(FM_OUTPUT): {"new_value": "1"}})
    xdriver.wait_for(lambda: value().get("enabled") == "1", 10)
    record = value()
    check("the PS text's entry is enabled with the FM output", record.get("enabled") == "1",
          record)
    start = d.settle(box=d.page)
    session.screenshot("keys-start")
    rows = entry_rows(start, d)
    check("the page's rows found", len(rows) >= 3, rows)
    if len(rows) < 3:
        return
    ps_y = rows[1]
    owner = xdriver.ClipboardOwner("")
    done = threading.Event()
    serving = threading.Thread(target=serve_clipboard, args=(owner, done))
    serving.start()
    try:
        for number, (name, text, rule) in enumerate(PASTES):
            d.request({str(PS_TEXT): {"new_value": BEFORE}})
            xdriver.wait_for(lambda: value()["value"] == BEFORE, 15)
            owner.data = text.encode("utf-8")
            left, right = d.page[0], d.page[2]
            d.move(*session.corner)
            time.sleep(0.3)
            idle = d.settle(seconds=5, box=d.page)
            asked = owner.requests
            logged = len(program.output())
            d.click(left + 200, ps_y)
            time.sleep(0.3)
            row = (left, ps_y - 8, right, ps_y + 8)
            editing = d.settle(seconds=5, box=row)
            d.press("Control_L", "v")
            size = len(text.encode("utf-8"))

            def refused(reason, action, wait):
                """The log names REASON (the refusal ran), the value stays
                and the reason stands under the entry, on a ground of its
                own (the tooltip's): what stood there before stands on
                another."""
                said = xdriver.wait_for(lambda: reason in program.output()[logged:], wait)
                check("%s: %s refused, the log gives the reason and the size" % (name, action),
                      bool(said), program.output()[logged:][-300:])
                d.move(*session.corner)
                picture = d.settle(seconds=5, box=d.page)
                session.screenshot("keys-refused-%d" % number)
                got = value()["value"]
                check("%s: refused, the value stays" % name, got == BEFORE,
                      "%d bytes stored" % len(got.encode("utf-8")))
                message = [r for r in screen_text.text_runs(
                    picture, box=(left, ps_y + 8, right, min(ps_y + 70, d.height)))
                    if r.ground != idle.at(max(r.box[0] - 2, 0), r.box[1])]
                check("%s: the reason shows under the entry" % name, bool(message),
                      "no text below the entry")

            if rule == "paste":
                # Nothing arrives in the entry: Return then commits what it
                # held before, which is the value as it was.
                refused("Pasted text too long: %d characters" % len(text), "the paste", 10)
                # Judged once the Return has closed the edit (its row redrawn).
                open_edit = d.capture()
                d.press("Return")
                xdriver.wait_for(lambda: d.capture().differs(open_edit, row), PATIENCE)
                got = value()["value"]
                check("%s: nothing pasted, Return keeps the value" % name, got == BEFORE,
                      "%d bytes stored" % len(got.encode("utf-8")))
                continue
            # Return only once the pasted text shows: a Return before it
            # would commit the old text and close the edit the paste needs.
            arrived = xdriver.wait_for(lambda: owner.requests > asked and
                                       d.capture().differs(editing, row), 15)
            if not check("%s: the paste shows in the entry" % name, bool(arrived)):
                d.press("Escape")
                continue
            d.settle(seconds=5, still=1.0, box=row)
            d.press("Return")
            if rule is None:
                refused("Text too long: %d bytes, at most %d can be stored" % (size, LIMIT - 1),
                        "the commit", 15)
                d.press("Escape")
                time.sleep(0.3)
            else:
                want = text
                got = xdriver.wait_for(lambda: value()["value"] == want, 15)
                now = value()["value"]
                check("%s: arrives whole" % name, bool(got),
                      "%d of %d bytes stored%s" % (
                          len(now.encode("utf-8")), size,
                          "" if now == want[:len(now)] else ", not the text's start"))
                if not got:
                    # A refused commit keeps the edit open: the next case
                    # starts on an idle entry.
                    d.press("Escape")
                    time.sleep(0.3)
    finally:
        done.set()
        serving.join()
        owner.close()


# --- the keyboard mapping

x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int)]
x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_int)]


def keysyms_of(d, code):
    per = ctypes.c_int()
    syms = x11.XGetKeyboardMapping(d.display, code, 1, ctypes.byref(per))
    got = [syms[i] for i in range(per.value)] if syms else []
    if syms:
        x11.XFree(syms)
    return got


def spare_keycode(d):
    """A keycode without keysyms, high in the range (no built-in shortcut
    key reads it)."""
    low, high = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(d.display, ctypes.byref(low), ctypes.byref(high))
    for code in range(high.value, 120, -1):
        if not any(keysyms_of(d, code)):
            return code
    return None


def remap(d, code, lower, upper):
    syms = (ctypes.c_ulong * 2)(x11.XStringToKeysym(lower.encode()),
                                x11.XStringToKeysym(upper.encode()))
    x11.XChangeKeyboardMapping(d.display, code, 2, syms, 1)
    x11.XSync(d.display, 0)


def tap(d, code):
    xtst.XTestFakeKeyEvent(d.display, code, 1, 0)
    x11.XSync(d.display, 0)
    time.sleep(0.03)
    xtst.XTestFakeKeyEvent(d.display, code, 0, 0)
    x11.XSync(d.display, 0)
    time.sleep(0.03)


def mapping_change(session, check):
    program = session.program
    d = program.driver
    value = lambda: d.request({str(POLL_FILE): {}})[str(POLL_FILE)]["value"]
    rows = entry_rows(d.settle(seconds=5, box=d.page), d)
    if not check("the typing entry's row found", len(rows) >= 3, rows):
        return
    y = rows[2]
    letter = d.keycode("q")
    spare = spare_keycode(d)
    check("a spare keycode found", spare is not None)
    if spare is None:
        return

    def typed(codes, want):
        """What the keys CODES typed, once the entry holds WANT or after a
        generous wait (a loaded machine takes the keys late)."""
        d.move(*session.corner)
        time.sleep(0.2)
        d.click(d.page[0] + 200, y)
        time.sleep(0.3)
        for code in codes:
            tap(d, code)
        d.press("Return")
        xdriver.wait_for(lambda: value() == want, 15, pause=0.2)
        return value()

    check("before the change the letter's key types q", typed([letter], "q") == "q", value())
    # Single keycodes changed (as xmodmap changes them).
    remap(d, spare, "udiaeresis", "Udiaeresis")
    remap(d, letter, "ssharp", "U1E9E")
    time.sleep(0.5)
    for name, codes, want in (("a spare keycode given \u00fc", [spare], "\u00fc"),
                              ("the letter's keycode given \u00df", [letter], "\u00df"),
                              ("both in a row", [spare, letter, spare], "\u00fc\u00df\u00fc")):
        got = typed(codes, want)
        check("after the mapping change %s types %r" % (name, want), got == want, repr(got))
    # A layout switch as a desktop's switcher makes it (German: Y and Z
    # change places): the server tells every client with a MappingNotify.
    # The keycodes are the ones the first layout gave.
    if shutil.which("setxkbmap") is not None:
        y_key, z_key = d.keycode("y"), d.keycode("z")
        switched = subprocess.run(["setxkbmap", "-layout", "de"], capture_output=True, text=True,
                                  timeout=20)
        check("setxkbmap switched to the German layout", switched.returncode == 0,
              switched.stderr[-200:])
        time.sleep(0.5)
        got = typed([y_key, z_key], "zy")
        check("after the layout switch the keys of y and z type 'zy'", got == "zy", repr(got))
    else:
        print("     setxkbmap is not installed: the layout switch left out")
    ignored = [line for line in program.output().splitlines()
               if "Ignored message: MappingNotify" in line]
    check("no \"Ignored message: MappingNotify\" in the log", not ignored,
          "%d lines" % len(ignored))


def entry_session(path, check):
    with program_session.Session(path) as session:
        program = session.program
        program_session.write_start_page(program, [PS_TEXT, POLL_FILE])
        if not check("program started", program.start()):
            return
        d = program.driver
        session.corner = (d.width - 1, d.height - 1)
        d.move(*session.corner)
        pastes(session, check)
        mapping_change(session, check)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())


# --- the preset dialog's list of pages

DIALOG_GROUND = (0x20, 0x24, 0x28)  # the dialog's own captions stand on it
LIVE = (64, 32)


def structure_pages(d):
    """The ids of the navigator's top pages and of the menu pages, from the
    structure document the browser is served, and the ids of those that
    are pages of settings (not a group shown as a page)."""
    url = "http://127.0.0.1:%d/SA.json" % d.port
    with urllib.request.urlopen(url, timeout=30) as reply:
        document = json.loads(reply.read().decode("utf-8", "replace"))
    pages = [p["page"][0] for p in document.get("pages", [])]
    menus = [p["page"][0] for p in document.get("menuPages", [])]
    kinds = d.request({str(i): {} for i in pages + menus})
    settings = [i for i in pages if "TYPE_SUBLEVEL" in str(kinds.get(str(i)))]
    return pages, menus, settings


def preset_page_list(path, check):
    from preset_dialog_test import preset_button
    with program_session.Session(path) as session:
        program = session.program
        if not check("program started", program.start()):
            return
        d = program.driver
        corner = (d.width - 1, d.height - 1)
        pages, menus, settings = structure_pages(d)
        check("the structure has a menu page outside the navigator", bool(menus), menus)

        def click(box):
            before = d.settle(seconds=8, box=d.page, live=LIVE)
            d.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
            d.move(*corner)
            return d.redrawn(before, box=d.page, live=LIVE)

        start = d.capture()
        button = preset_button(start)
        if not check("the preset button found", button is not None):
            return
        browser = click((button, 16, button, 16))
        # The save button: the rightmost text of the browser's first row
        # below its title.
        runs = sorted(screen_text.text_runs(browser, box=d.page), key=lambda r: r.box[1])
        title = next((r for r in runs if r.box[0] <= d.page[0] + 8 and
                      r.box[1] > d.page[1] + 4), None)
        below = [r for r in runs if title is not None and r.box[1] >= title.box[3]]
        row = [r for r in below if r.box[1] < below[0].box[3]] if below else []
        if not check("the save button found", bool(row), runs):
            return
        saving = click(max(row, key=lambda r: r.box[0]).box)
        session.screenshot("keys-save-dialog")
        changed = saving.differs(browser, d.page) or d.page
        texts = sorted(screen_text.text_runs(saving, box=changed), key=lambda r: r.box[1])
        # The list's rows follow its caption ("Select settings to include"),
        # the dialog's last caption on its own ground.
        captions = [r for r in texts if r.ground == DIALOG_GROUND]
        rows = [r for r in texts if captions and r.box[1] > captions[-1].box[3] and
                r.ground != DIALOG_GROUND]
        # The page names start at one place (an empty tick box left of a
        # name may join its run): a name's width is measured from there.
        starts = [r.box[0] for r in rows]
        name_x = max(set(starts), key=starts.count) if starts else 0
        widths = [r.box[2] - name_x for r in rows]
        check("the list holds one row per page of settings the navigator holds (%d)" %
              len(settings), len(rows) == len(settings),
              "%d rows: %r" % (len(rows), rows))
        # The top bar shows the navigator's first pages, their captions in
        # the font of the list's names: each page of settings among them is
        # the list's row of its place, as wide.
        bar = sorted((r for r in screen_text.text_runs(start, box=(0, 0, d.width, 34))
                      if 100 < r.box[0] and r.box[2] < button - 40), key=lambda r: r.box[0])
        placed = []
        for page, caption in zip(pages, bar):
            if page in settings:
                at = settings.index(page)
                placed.append((page, caption.box[2] - caption.box[0],
                               widths[at] if at < len(widths) else None))
        check("the top bar's pages found", len(placed) >= 3, bar)
        check("each page of the top bar is the list's row of its place (the menu page none)",
              all(abs(w - got) <= 1 for _, w, got in placed if got is not None) and
              all(got is not None for _, _, got in placed), placed)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())


# --- Alt+Left, Alt+Right and Return under a window manager

def fullscreen(d, window):
    return "_NET_WM_STATE_FULLSCREEN" in xdriver.atom_names(
        d, xdriver.window_property(d, window, "_NET_WM_STATE"))


def steady(test, seconds=1.0):
    """Whether TEST holds now and for SECONDS on."""
    end = time.monotonic() + seconds
    while test():
        if time.monotonic() >= end:
            return True
        time.sleep(0.05)
    return False


def alt_and_return(path, check):
    if shutil.which("openbox") is None:
        print("     openbox is not installed: the fullscreen part left out")
        return
    from window_test import find_client
    with program_session.Session(path) as session:
        program = session.program
        with program_session.window_manager(check):
            if not check("program started", program.start(wait_window=False)):
                return
            d = program.driver
            window = xdriver.wait_for(lambda: find_client(d), 60)
            shown = window and xdriver.wait_for(lambda: xdriver.viewable(d, window), 60)
            if not check("the window shows", bool(shown)):
                return
            time.sleep(2.0)
            g = xdriver.window_geometry(d, window)
            # The pointer over the window's middle: the keys go to it.
            d.move(g[0] + g[2] // 2, g[1] + g[3] // 2)
            time.sleep(0.5)

            def press(keys):
                for chord in keys:
                    d.press(*chord)
                    time.sleep(0.4)

            check("not fullscreen at the start", not fullscreen(d, window))
            return_after = lambda arrow: [("Alt_L", arrow), ("Return",)]
            steps = [
                ("Alt+Left, then Return: not fullscreen", return_after("Left"), False),
                ("Alt+Return: fullscreen", [("Alt_L", "Return")], True),
                ("Alt+Right, then Return: still fullscreen", return_after("Right"), True),
                ("Alt+Left, then Return: still fullscreen", return_after("Left"), True),
                ("Alt+Return again: back from fullscreen", [("Alt_L", "Return")], False),
                ("Alt+Right, then Return: not fullscreen", return_after("Right"), False),
            ]
            for name, keys, want in steps:
                before = fullscreen(d, window)
                press(keys)
                if before == want:
                    # A state that must stay: Alt+Return pressed after the
                    # keys (the window takes its keys in turn) toggles it
                    # once they have been taken, and the toggled state then
                    # holds a while. Had the keys toggled it, that press
                    # would bring it back.
                    d.press("Alt_L", "Return")
                    flipped = xdriver.wait_for(lambda: steady(lambda: fullscreen(d, window) !=
                                                              want), PATIENCE, pause=0.2)
                    check(name, bool(flipped), "toggled")
                    d.press("Alt_L", "Return")
                    xdriver.wait_for(lambda: fullscreen(d, window) == want, PATIENCE)
                else:
                    got = xdriver.wait_for(lambda: fullscreen(d, window) == want, PATIENCE)
                    check(name, bool(got), "stayed %s" % ("fullscreen" if not want else
                                                           "normal"))
            code = program.stop()
            check("program stopped cleanly", code == 0, code)
            check("no sanitizer report", "Sanitizer" not in program.output())


def main():
    check = program_session.Checks()
    entry_session(sys.argv[1], check)
    preset_page_list(sys.argv[1], check)
    alt_and_return(sys.argv[1], check)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
