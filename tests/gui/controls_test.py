#!/usr/bin/env python3
"""The controls of the running program's window, driven as an operator does.

controls_test.py QUILLON: the program under a private Xvfb with a structure
file of two pages in its working folder; the first holds two text entries,
an enabled and a disabled numeric slider, a disabled text entry and a
drop-down, the second a switch and a hex number entry. The navigation side
bar stands left of the page as on a first start; positions and comparisons
keep to the page area beside it. Each behaviour
is driven with XTest and read back from "/json" and the screen:
- a number entry's value stands clear of its caption;
- Alt+Left (history back) and then typing "KISS" into an entry gives "KISS";
- 100 characters offered on the clipboard by another program arrive with
  Control+V and with Shift+Insert;
- typed values out of range or not numbers are refused with a message
  drawn in the window, a valid one is taken;
- a disabled slider is drawn greyed and takes no click, drag or typed value;
  a disabled text entry takes no typed text;
- a slider drag puts the value where the pointer is, within one step;
- an open drop-down's rows hold text, and Down/Up and Return choose;
- a right press opens the context menu, whose reset rows show their
  values clear of the captions and whose reset row restores the default;
- "/json" reads and sets an inverted switch as its title says.
"""

import json
import os
import sys
import threading
import time

import program_session
import screen_text
import xdriver

TITLE, PATH, LOWPASS, DISABLED, CHOICE, SWITCH = 20855, 9990, 5313, 2861, 371, 237
# RadioText: disabled while no FM output is set up (as on a first start).
LOCKED_TEXT = 9985
PI_CODE = 119  # a hex number entry with its caption
FIRST_PAGE, SECOND_PAGE = 23044, 20076
INVERTED = 8276  # "Show median levels", stored as "Hide medians"
CHOICES = ["Short term", "Long term", "Either", "Both"]


def structure():
    page = program_session.structure_page
    return {"pages": [page(FIRST_PAGE, "/", [TITLE, PATH, LOWPASS, DISABLED, LOCKED_TEXT, CHOICE],
                           True),
                      page(SECOND_PAGE, "/second", [SWITCH, PI_CODE])]}


def rows(picture, d):
    """The rows of the first page (y centres), found from their captions at
    the page area's left edge."""
    x0, y0, _, y1 = d.page
    runs = [r for r in screen_text.text_runs(picture, box=(x0, y0, x0 + 400, y1))
            if r.box[0] < x0 + 10]
    return sorted(((r.box[1] + r.box[3]) // 2 for r in runs))


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure())
        value = lambda item: d.request({str(item): {}})[str(item)]
        shown = lambda item: value(item)["value_text"].strip()

        # The page area: right of the navigation side bar, whose mini meters
        # move and are left out of every comparison.
        page = d.page
        left, right = page[0], page[2]
        check("the side bar is shown beside the page", left > 100, page)
        start = d.settle(box=page)
        session.screenshot("controls-start")
        y = rows(start, d)
        # Page title, then the six rows in the order of the structure, the
        # RadioText's note on air under the fifth.
        check("the page's rows found", len(y) >= 8, y)
        if len(y) < 8:
            return 1
        title_y, path_y, slider_y, disabled_y, locked_y, _, choice_y = y[1:8]
        bar = sorted(screen_text.text_runs(start, box=(0, 0, d.width, 34)), key=lambda r: r.box[0])
        pages = [r for r in bar if r.box[0] > 200 and r.box[2] < d.width * 3 // 4]
        check("the two pages in the top bar", len(pages) == 2, [r.box for r in pages])

        # --- Alt+Left, then typing.
        if len(pages) == 2:
            second = pages[1].box
            d.click((second[0] + second[2]) // 2, (second[1] + second[3]) // 2)
            # The number entry's caption stands clear of its value: the row
            # reads as two texts, not one ("PI codeC0DE").
            d.move(*corner)
            other = d.redrawn(start, box=page)
            last = max(rows(other, d), default=None)
            line = sorted((r for r in screen_text.text_runs(other, box=(left, page[1], right,
                                                                         page[3]))
                           if last is not None and r.box[1] <= last <= r.box[3]),
                          key=lambda r: r.box[0])
            gap = line[1].box[0] - line[0].box[2] if len(line) >= 2 else None
            check("a number entry's value stands clear of its caption (6 px or more)",
                  gap is not None and gap >= 6, "%s px: %r" % (gap, line))
            d.press("Alt_L", "Left")
            back = xdriver.wait_for(lambda: rows(d.settle(seconds=10, box=page), d)[:7] == y[:7],
                                    15, pause=0.3)
            check("Alt+Left went back to the first page", bool(back))
        d.click(left + 200, title_y)
        time.sleep(0.3)
        d.type_text("KISS")
        d.press("Return")
        got = xdriver.wait_for(lambda: value(TITLE)["value"] == "KISS", 15)
        check("Alt+Left then typing KISS gives KISS", bool(got), value(TITLE)["value"])

        # --- Paste from another program's clipboard.
        text = "".join(chr(ord("a") + i % 26) for i in range(100))
        owner = xdriver.ClipboardOwner(text)
        done = threading.Event()

        def serve():
            while not done.is_set():
                owner.serve(0.2)

        def paste(*keys):
            """KEYS pressed in the entry, then Return once the pasted text
            shows in its row (a Return before it would commit the old text)."""
            row = (left, path_y - 8, right, path_y + 8)
            asked, editing = owner.requests, d.settle(seconds=5, box=row)
            d.press(*keys)
            xdriver.wait_for(lambda: owner.requests > asked and d.capture().differs(editing, row),
                             15)
            d.settle(seconds=5, still=1.0, box=row)
            d.press("Return")

        serving = threading.Thread(target=serve)
        serving.start()
        try:
            d.click(left + 200, path_y)
            time.sleep(0.3)
            paste("Control_L", "v")
            got = xdriver.wait_for(lambda: value(PATH)["value"] == text, 15)
            check("Control+V pastes 100 characters", bool(got), repr(value(PATH)["value"]))
            d.click(left + 200, path_y)
            time.sleep(0.3)
            d.press("Control_L", "a")
            d.press("Delete")
            paste("Shift_L", "Insert")
            got = xdriver.wait_for(lambda: value(PATH)["value"] == text, 15)
            check("Shift+Insert pastes 100 characters", bool(got) and owner.requests >= 2,
                  "%r after %d requests" % (value(PATH)["value"], owner.requests))
        finally:
            done.set()
            serving.join()
            owner.close()
        d.move(*corner)

        # --- Typed values on the enabled slider (0 to 150 Hz).
        def type_value(row_y, typed):
            d.move((left + right) // 2, row_y)
            time.sleep(0.5)
            before = d.capture()
            d.type_text(typed)
            d.press("Return")
            after = d.redrawn(before, box=page)
            return before, after

        def message_below(picture):
            """The text runs under the slider's row on a ground other than the
            page's (the tooltip's)."""
            return [r for r in screen_text.text_runs(picture, box=(left, slider_y + 8, right,
                                                                   slider_y + 60))
                    if r.ground != picture.at(right - 5, slider_y + 30)]

        tooltip_ground = None
        for typed, name in (("99999", "out of range"), ("abc", "not a number"),
                            ("-5", "below the range")):
            d.request({str(LOWPASS): {"new_value": "50"}})
            time.sleep(0.3)
            type_value(slider_y, typed)
            # The reason is drawn below the entry on the tooltip's own ground
            # (waited for: the typed text shows first).
            message = xdriver.wait_for(lambda: message_below(d.settle(seconds=10, box=page)),
                                       15, pause=0.3)
            session.screenshot("typed-" + typed)
            stays = shown(LOWPASS)
            check("typed %s (%s) refused" % (typed, name), stays == "50 Hz", stays)
            check("typed %s: a message shows in the window" % typed, bool(message),
                  "no text below the entry")
            if message:
                tooltip_ground = message[0].ground
                check("typed %s: the message is legible" % typed,
                      min(r.contrast for r in message) >= 4.5, message)
            d.press("Escape")
            time.sleep(0.3)
        type_value(slider_y, "120")
        check("typed 120 taken", bool(xdriver.wait_for(lambda: shown(LOWPASS) == "120 Hz", 15)),
              shown(LOWPASS))
        d.move(*corner)

        # --- The disabled slider.
        check("the slider's setting is disabled", value(DISABLED)["enabled"] == "0")
        picture = d.settle(seconds=5, box=page)
        # The side bar gives way a little to a page holding long texts (the
        # pasted path): the sliders' span is measured again.
        page = xdriver.page_area(picture)
        left, right = page[0], page[2]
        captions = {r.box[1]: r for r in screen_text.text_runs(picture, box=(left, page[1],
                                                                          left + 400, page[3]))}
        enabled_caption = min(captions.values(), key=lambda r: abs((r.box[1] + r.box[3]) // 2 -
                                                                  slider_y))
        disabled_caption = min(captions.values(), key=lambda r: abs((r.box[1] + r.box[3]) // 2 -
                                                                   disabled_y))
        check("disabled caption drawn greyed (quieter than an enabled one)",
              xdriver.luminance(disabled_caption.ink) < 0.8 * xdriver.luminance(
                  enabled_caption.ink), "%r vs %r" % (disabled_caption, enabled_caption))
        check("disabled caption still legible", disabled_caption.contrast >= 4.5,
              disabled_caption)
        before = shown(DISABLED)
        span = right - left

        def position_value(x):
            return 150.0 * (x - left) / span

        def reaches(want):
            """Whether the slider's value comes within a step of WANT (the
            window takes the pointer's events in its own time)."""
            return bool(xdriver.wait_for(
                lambda: abs(float(shown(LOWPASS).split()[0]) - want) <= 1.5, 15, pause=0.2))

        def landed(x):
            """A press on the enabled slider's empty track at X (its value
            set to the bottom first), taken after what went before it: once
            its value shows, the window has taken every earlier event too."""
            d.request({str(LOWPASS): {"new_value": "0"}})
            xdriver.wait_for(lambda: shown(LOWPASS) == "0 Hz", 15)
            d.click(x, slider_y)
            return reaches(position_value(x))

        d.click(left + span * 3 // 4, disabled_y)
        time.sleep(0.3)
        d.drag(left + span // 4, disabled_y, left + span // 2, disabled_y)
        time.sleep(0.3)
        d.move(left + span // 2, disabled_y)
        time.sleep(0.5)
        d.type_text("100")
        d.press("Return")
        check("the disabled slider's events taken", landed(left + span // 5))
        check("disabled slider refuses click, drag and typing", shown(DISABLED) == before,
              shown(DISABLED))
        d.press("Escape")
        d.move(*corner)

        # --- The disabled text entry: read, not changed.
        locked = value(LOCKED_TEXT)
        check("the text entry's setting is disabled", locked["enabled"] == "0", locked)
        d.click(left + 200, locked_y)
        time.sleep(0.3)
        d.type_text("KISS")
        d.press("Return")
        check("the disabled text entry's events taken", landed(left + span * 3 // 5))
        check("disabled text entry refuses typing", value(LOCKED_TEXT)["value"] == locked["value"],
              repr(value(LOCKED_TEXT)["value"]))
        d.press("Escape")
        d.move(*corner)

        # --- Drag follows the pointer (0..150 Hz over the bar, which spans
        # the page area's width).
        # From the bar's start a press on the empty track jumps there; each
        # drag then starts on the end of the fill.
        d.request({str(LOWPASS): {"new_value": "0"}})
        xdriver.wait_for(lambda: shown(LOWPASS) == "0 Hz", 15)
        time.sleep(0.5)
        d.click(left + span // 5, slider_y)
        check("a press on the track jumps there", reaches(position_value(left + span // 5)),
              shown(LOWPASS))
        for x0, x1 in ((left + span // 5, left + span * 7 // 10),
                       (left + span * 7 // 10, left + span // 3)):
            d.drag(x0, slider_y, x1, slider_y, steps=16)
            want = position_value(x1)
            check("drag to x %d gives %.1f Hz within a step" % (x1, want), reaches(want),
                  shown(LOWPASS))
        d.move(*corner)

        # --- Drop-down: rows with text, keys choose.
        closed = d.settle(seconds=5, box=page)
        current = CHOICES.index(shown(CHOICE)) if shown(CHOICE) in CHOICES else -1
        check("the drop-down's choice is one of its rows", current >= 0, shown(CHOICE))
        current = max(current, 0)
        d.click(left + 300, choice_y)
        d.move(*corner)
        opened = d.redrawn(closed, box=page)
        session.screenshot("drop-down-open")
        changed = opened.differs(closed, box=page)
        check("the drop-down opens", changed is not None)
        if changed:
            runs = screen_text.text_runs(opened, box=(left, choice_y + 12, right, changed[3] + 1))
            check("its rows hold legible text", len(runs) >= len(CHOICES) and
                  min(r.contrast for r in runs) >= 4.5, runs)
        d.press("Down")
        time.sleep(0.2)
        d.press("Return")
        below = CHOICES[min(current + 1, len(CHOICES) - 1)]
        got = xdriver.wait_for(lambda: shown(CHOICE) == below, 15)
        check("Down and Return choose the next row", bool(got), shown(CHOICE))
        current = CHOICES.index(below)
        closed = d.settle(seconds=5, box=page)
        d.click(left + 300, choice_y)
        d.move(*corner)
        d.redrawn(closed, box=page)
        d.press("Up")
        time.sleep(0.2)
        d.press("Up")
        time.sleep(0.2)
        d.press("Return")
        above = CHOICES[max(current - 2, 0)]
        got = xdriver.wait_for(lambda: shown(CHOICE) == above, 15)
        check("Up, Up and Return choose two rows up", bool(got), shown(CHOICE))

        # --- The context menu: a right press on the slider, then its reset.
        # The page once it shows the new value: the menu is then the only
        # change to come.
        closed = d.settle(seconds=5, box=page)
        d.request({str(LOWPASS): {"new_value": "77"}})
        xdriver.wait_for(lambda: shown(LOWPASS) == "77 Hz", 15)
        closed = d.redrawn(closed, seconds=30, box=page)
        px, py = (left + right) // 2, slider_y
        d.click(px, py, number=3)
        opened = d.redrawn(closed, box=page)
        session.screenshot("context-menu")
        captions = sorted((r for r in screen_text.text_runs(opened, box=(px, py, px + 400, py + 160))
                           if r.box[0] < px + 60), key=lambda r: r.box[1])
        check("right press opens the context menu with its rows", len(captions) >= 3,
              captions)
        if len(captions) >= 3:
            check("the menu's rows are legible", min(r.contrast for r in captions) >= 4.5,
                  captions)
            # The two reset rows show the value they would set, in a column
            # of its own: on the widest row too the value stands clear of
            # the caption by more than a word space.
            for row in captions[:2]:
                line = sorted((r for r in screen_text.text_runs(
                    opened, box=(px, row.box[1] - 6, page[2], row.box[3] + 6))
                    if r.ground == row.ground and r.box[0] >= row.box[0]),
                    key=lambda r: r.box[0])
                gap = line[1].box[0] - line[0].box[2] if len(line) >= 2 else 0
                check("a reset row's value stands apart from its caption", gap >= 12,
                      "%d px between %r" % (gap, line))
            factory = captions[1].box  # last loaded, factory default, type a value
            d.click((factory[0] + factory[2]) // 2, (factory[1] + factory[3]) // 2)
            got = xdriver.wait_for(lambda: shown(LOWPASS) == "0 Hz", 15)
            check("its reset row restores the default", bool(got), shown(LOWPASS))
        d.move(*corner)
        check("the menu closes after its row ran",
              d.redrawn(opened, box=page).differs(opened, box=page) is not None)

        # --- An inverted switch ("Show median levels" stores "Hide medians"):
        # "/json" reads and sets it as its title says, as the window does.
        d.request({str(INVERTED): {"new_value": "1"}})
        reads_on = lambda record: record["value"] == "1" and record["value_text"] == "YES"
        check("an inverted switch set on through /json reads on",
              bool(xdriver.wait_for(lambda: reads_on(value(INVERTED)), 15)), value(INVERTED))

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        # A clean stop saves the settings file: none there is a failure to
        # report with the program's last words, not a crash of the script.
        path = os.path.join(program.home, ".quillon.rc")
        stored = None
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                stored = [line.strip() for line in f if line.startswith("Hide medians=")]
        check("it stores the opposite of its title", stored == ["Hide medians=0"],
              stored if stored is not None else
              "no settings file after a clean stop; the program said: %r" % program.output()[-800:])
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
