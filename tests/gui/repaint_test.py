#!/usr/bin/env python3
"""What the window leaves on the screen when a value changes or rows hide.

repaint_test.py QUILLON: the program under a private Xvfb with a structure
file of two pages in its working folder: the first holds a numeric slider
and the FM hiss switch with the rows that show only while it is on, the
second a switch to go to and back from (opening a page paints it whole).
- a slider's readout set through "/json" from one value to another looks
  exactly as the same value drawn on a freshly opened page: the old digits
  are gone ("200" drawn over "223" fails);
- rows that hide when the switch goes off leave nothing behind: the page
  looks as it does when opened afresh in that state.
"""

import json
import os
import sys

import program_session
import screen_text

LOWPASS = 5313  # a 0-150 Hz slider
HISS_ON = 313  # "FM Stereo hiss removal"
HISS_ROWS = [314]  # "Difference": shows while the switch is on
HISS_SETTINGS = [315, 316, 317, 318, 319]  # rows below it, which move up
SWITCH = 237
FM_HISS_DISPLAY = 20322  # the FM hiss page's display: nothing to draw
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 15.0
PRECLIP_DISPLAY = 20696  # the pre-limiter's effect: a changed flag, nothing to draw
FIRST_PAGE, SECOND_PAGE = 23044, 20076


def structure():
    page = program_session.structure_page
    return {"pages": [page(FIRST_PAGE, "/", [LOWPASS, HISS_ON] + HISS_ROWS + HISS_SETTINGS, True),
                      page(SECOND_PAGE, "/second", [SWITCH, FM_HISS_DISPLAY, PRECLIP_DISPLAY])]}


def keep(picture, name):
    folder = os.environ.get("QL_GUI_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        picture.save_png(os.path.join(folder, name + ".png"))


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure())
        value = lambda item: d.request({str(item): {}})[str(item)]
        # The page beside the navigation side bar, whose mini meters move.
        page_box = d.page

        start = d.settle(box=page_box)
        bar = sorted(screen_text.text_runs(start, box=(0, 0, d.width, 34)), key=lambda r: r.box[0])
        pages = [r for r in bar if r.box[0] > 200 and r.box[2] < d.width * 3 // 4]
        check("the two pages in the top bar", len(pages) == 2, [r.box for r in pages])
        if len(pages) != 2:
            return 1
        centre = lambda r: ((r.box[0] + r.box[2]) // 2, (r.box[1] + r.box[3]) // 2)

        # Each change waited for until the page redraws (a loaded machine
        # draws late), then read once still.
        def open_page(k):
            before = d.capture()
            d.click(*centre(pages[k]))
            d.move(*corner)
            return d.redrawn(before, seconds=PATIENCE, box=page_box)

        def reopened():
            """The first page as a fresh open paints it: away and back."""
            open_page(1)
            return open_page(0)

        def set_and_settle(item, text):
            before = d.capture()
            old = value(item)["value"]
            # The reply holds the value as the item took it: a slider takes
            # one past its end as its end ("223" and "200" both as 150), and
            # a value it already had redraws nothing to wait for.
            taken = d.request({str(item): {"new_value": text}}).get(str(item), {}).get("value")
            if taken == old:
                return d.settle(seconds=5, box=page_box)
            return d.redrawn(before, seconds=PATIENCE, box=page_box)

        # --- A readout changes: nothing of the old digits stays.
        set_and_settle(HISS_ON, "1")
        for first, second in (("223", "200"), ("88", "137"), ("150", "1")):
            set_and_settle(LOWPASS, first)
            changed = set_and_settle(LOWPASS, second)
            shown = value(LOWPASS)["value_text"]
            fresh = reopened()
            session.screenshot("readout-%s-after-%s" % (second, first))
            box = changed.differs(fresh, page_box)
            if box is not None:
                keep(changed, "readout-%s-after-%s-changed" % (second, first))
            check("readout %s after %s looks as drawn afresh" % (second, first), box is None,
                  "%s differs at %s" % (shown, box))

        # --- Rows hide: their area is painted again.
        shown_before = [value(i)["active"] for i in HISS_ROWS]
        check("the difference row shows while the switch is on", all(v == "1" for v in shown_before),
              shown_before)
        with_rows = set_and_settle(HISS_ON, "1")
        hidden = set_and_settle(HISS_ON, "0")
        session.screenshot("rows-hidden")
        gone = [value(i)["active"] for i in HISS_ROWS]
        check("the difference row hides with the switch off", all(v == "0" for v in gone), gone)
        check("the page changed as the rows hid", hidden.differs(with_rows, page_box) is not None)
        fresh = reopened()
        box = hidden.differs(fresh, page_box)
        check("hidden rows leave nothing behind", box is None, "differs at %s" % (box,))
        # And back: the rows come back whole.
        shown_again = set_and_settle(HISS_ON, "1")
        fresh = reopened()
        box = shown_again.differs(fresh, page_box)
        check("rows shown again look as drawn afresh", box is None, "differs at %s" % (box,))

        # The second page: the switch's row, and no text of the hiss and
        # pre-clip displays below it (they have nothing to draw, not
        # "<Unimplemented widget>").
        second = open_page(1)
        session.screenshot("second-page")
        runs = sorted(screen_text.text_runs(second, box=page_box), key=lambda r: r.box[1])
        rows = sorted({(r.box[1] + r.box[3]) // 2 // 8 for r in runs})
        check("the page with the hiss and pre-clip displays holds only its title and the switch",
              len(rows) <= 2 and all(r.box[3] < 140 for r in runs), runs)

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
