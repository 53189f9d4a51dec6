#!/usr/bin/env python3
"""The window's action buttons, pressed with the pointer in the running
program (a private Xvfb, XTest), each with its effect checked from outside.

actions_test.py QUILLON: a structure file of one page holding the buttons
in its working folder. A table of (button, effect):
- "About": the About box opens over the page (the screen changes around
  the page's middle and the program runs on), its running-time line shows
  and counts on (the only change in the box over 2.5 s: one line of text,
  in its left column), and Escape closes it;
- "Export selected language": the language file appears in the home folder
  with the program's texts.
(The close question is answered in the window by close_test.py.)
"""

import json
import os
import sys
import time

import program_session
import screen_text
import xdriver

ABOUT, EXPORT_LANGUAGE = 20375, 20612
PAGE = 23044


def structure():
    widgets = [{"widget": [w, -1]} for w in (ABOUT, EXPORT_LANGUAGE)]
    return {"pages": [{"page": [PAGE, -1], "url": "/", "navigationOptions": [{"isHomepage": True}],
                       "pageContents": [{"section": [-1, -1], "sectionContents": [
                           {"menu": [PAGE, -1], "menuWidgets": widgets}]}]}]}


def button_rows(picture, d):
    """The buttons' text runs below the top bar, beside the side bar, top to
    bottom."""
    runs = screen_text.text_runs(picture, box=(d.page[0], 40, d.page[2], d.height))
    rows = {}
    for r in runs:
        rows.setdefault((r.box[1] + r.box[3]) // 2 // 6, []).append(r)
    out = []
    for key in sorted(rows):
        rs = rows[key]
        x0 = min(r.box[0] for r in rs)
        x1 = max(r.box[2] for r in rs)
        y = (min(r.box[1] for r in rs) + max(r.box[3] for r in rs)) // 2
        out.append(((x0 + x1) // 2, y))
    return out


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure())
        start = d.settle(box=d.page)
        session.screenshot("actions-start")
        rows = button_rows(start, d)
        print("     rows", rows)
        check("the page's buttons found", len(rows) >= 3, rows)
        if len(rows) < 3:
            return 1
        about, export = rows[-2], rows[-1]

        # About: the box opens over the page (more than the pressed
        # button's own highlight); Escape closes it.
        d.click(*about)
        d.move(*corner)

        def box_over_page():
            box = d.capture().differs(start, box=(d.page[0], 130, d.page[2], d.height))
            return box if box and box[2] - box[0] > 200 and box[3] - box[1] > 100 else None

        box = xdriver.wait_for(box_over_page, 10)
        session.screenshot("actions-about")
        check("About opens the About box over the page", bool(box), d.capture().differs(start))
        check("the program runs on", program.running())
        if box:
            # The running time: shown at once, and counting on.
            first = d.capture()
            time.sleep(2.5)
            later = d.capture()
            session.screenshot("actions-about-later")
            ticked = later.differs(first, box=box)
            print("     About box %r, changed %r" % (box, ticked))
            check("the About box's running time counts on", ticked is not None)
            if ticked is not None:
                line = [r for r in screen_text.text_runs(later, box=box)
                        if r.box[1] <= ticked[1] and r.box[3] >= ticked[3]]
                check("the change is one line of text", ticked[3] - ticked[1] <= 24 and
                      bool(line), ticked)
                check("in the box's left column", ticked[2] <= (box[0] + box[2]) // 2, ticked)
                shown = [r for r in screen_text.text_runs(first, box=box)
                         if r.box[1] <= ticked[3] and r.box[3] >= ticked[1]]
                check("the running time shows when the box opens", bool(shown))
            d.press("Escape")
            gone = xdriver.wait_for(lambda: box_over_page() is None, 10)
            check("Escape closes the About box", bool(gone))

        # Export selected language: the file in the home folder.
        exported = os.path.join(program.home, "Export.qll")
        check("no language file before the press", not os.path.exists(exported))
        d.click(*export)
        d.move(*corner)
        made = xdriver.wait_for(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 10)
        check("Export selected language writes Export.qll", bool(made))
        if made:
            text = open(exported, encoding="utf-8", errors="replace").read()
            check("the file holds the program's texts", "Overview" in text, text[:120])
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
