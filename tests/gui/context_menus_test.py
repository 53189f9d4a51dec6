#!/usr/bin/env python3
"""Every kind of control opens its context menu, and its rows do their work.

context_menus_test.py QUILLON: the program on a structure file of one page
holding two text entries, a drop-down and a switch whose settings have a
help text, and a slider with a help text. A right press on each opens the
menu at the pointer with the rows of its kind, in their fixed order:
- the drop-down and the switch: "What is this?" alone (one row), which
  shows the setting's help over the page (its name over its words) until
  the next press;
- the slider: "Type a value" and, last, "What is this?", the same row
  as on the drop-down (its caption as wide);
- a text entry without help: "Paste from clipboard" and "Copy to
  clipboard" last. Copy on the first entry and Paste on the second, then
  Return, move the first entry's value into the second ("/json" reads it).
"""

import sys

import program_session
import screen_text
import xdriver

PATH, TITLE, LANGUAGE, BYPASS, PILOT = 9990, 20855, 2607, 237, 115
PAGE = 23044
VALUE = "cue-7 studio B"
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 30.0


def main():
    check = program_session.Checks()
    structure = {"pages": [program_session.structure_page(
        PAGE, "/", [PATH, TITLE, LANGUAGE, BYPASS, PILOT], True)]}
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure)
        value = lambda item: d.request({str(item): {}})[str(item)]
        d.request({str(PATH): {"new_value": VALUE}, str(TITLE): {"new_value": "old title"}})
        x0, y0, x1, y1 = d.page
        xdriver.wait_for(lambda: value(PATH)["value"] == VALUE, 10)
        closed = d.settle(box=d.page)
        rows = program_session.page_rows(closed, d.page, indent=40)
        # The page's title, then the five rows in the structure's order.
        check("the page's five rows found", len(rows) >= 6, rows)
        if len(rows) < 6:
            return 1
        path_y, title_y, language_y, bypass_y, pilot_y = rows[1:6]
        px = (x0 + x1) // 2

        def open_menu(y, name):
            """Right press at (px, y): the menu's rows (their text runs, top
            to bottom), or [] when nothing opens."""
            d.click(px, y, number=3)
            opened = xdriver.wait_for(lambda: d.capture().differs(closed, box=d.page), 10,
                                      pause=0.1)
            if opened is None:
                return []
            picture = d.settle(seconds=5, box=d.page)
            session.screenshot("menu-" + name)
            box = picture.differs(closed, box=d.page)
            if box is None:
                return []
            runs = sorted((r for r in screen_text.text_runs(picture, box=box)
                           if px <= r.box[0] < px + 60 and r.box[1] >= y - 4),
                          key=lambda r: r.box[1])
            # A row's icon and caption may read as two runs: one row is the
            # runs whose heights overlap, its caption the widest of them.
            menu = []
            for run in runs:
                if menu and run.box[1] < menu[-1][-1].box[3]:
                    menu[-1].append(run)
                else:
                    menu.append([run])
            return [max(row, key=lambda r: r.box[2] - r.box[0]) for row in menu]

        def choose(row):
            d.click((row.box[0] + row.box[2]) // 2, (row.box[1] + row.box[3]) // 2)
            d.move(*corner)

        def close_all():
            d.press("Escape")
            d.click(*corner)
            return xdriver.wait_for(lambda: d.capture().differs(closed, box=d.page) is None, 10,
                                    pause=0.2)

        def help_shows(name):
            """The help over the page's upper middle: the setting's name over
            at least one line of words."""
            w, h = d.width, d.height
            box = (w // 4 - 2, h // 5 - 2, w * 3 // 4 + 30, h * 3 // 4)
            shown = xdriver.wait_for(lambda: d.capture().differs(closed, box=box), 10, pause=0.1)
            picture = d.settle(seconds=5, box=d.page)
            session.screenshot("help-" + name)
            lines = screen_text.text_runs(picture, box=box) if shown else []
            return len({r.box[1] for r in lines}) >= 2

        help_width = None
        for y, name in ((language_y, "drop-down"), (bypass_y, "switch")):
            menu = open_menu(y, name)
            check("%s: a right press opens one row" % name, len(menu) == 1, menu)
            if menu:
                width = menu[-1].box[2] - menu[-1].box[0]
                help_width = help_width or width
                check("%s: the row is the drop-down's \"What is this?\"" % name,
                      abs(width - help_width) <= 1, "%d px against %d px" % (width, help_width))
                choose(menu[-1])
                check("%s: \"What is this?\" shows the setting's help" % name, help_shows(name))
            check("%s: the menu and the help close" % name, close_all())

        menu = open_menu(pilot_y, "slider")
        check("slider: a right press opens its rows, typing and help among them", len(menu) >= 2,
              menu)
        if menu and help_width is not None:
            width = menu[-1].box[2] - menu[-1].box[0]
            check("slider: its last row is \"What is this?\"", abs(width - help_width) <= 1,
                  "%d px against %d px" % (width, help_width))
        check("slider: the menu closes", close_all())

        # Copy on the first entry, Paste on the second, then Return.
        clipboard = xdriver.x11.XInternAtom(d.display, b"CLIPBOARD", 0)
        owner = xdriver.x11.XGetSelectionOwner(d.display, clipboard)
        menu = open_menu(path_y, "text-copy")
        check("text entry: a right press opens paste and copy", len(menu) >= 2, menu)
        if len(menu) >= 2:
            choose(menu[-1])
            # The copy has landed once the program owns the clipboard.
            check("Copy takes the clipboard", bool(xdriver.wait_for(
                lambda: xdriver.x11.XGetSelectionOwner(d.display, clipboard) not in (0, owner),
                PATIENCE)))
        close_all()
        menu = open_menu(title_y, "text-paste")
        check("second text entry: a right press opens paste and copy", len(menu) >= 2, menu)
        if len(menu) >= 2:
            # Return once the pasted text shows in the entry's row (left of
            # where the menu opened) and the menu under it is gone (a Return
            # before it commits the old text).
            row = (x0, title_y - 8, px - 2, title_y + 8)
            choose(menu[-2])
            pasted = xdriver.wait_for(lambda: (lambda p: p.differs(closed, box=row) and p.differs(
                closed, box=(x0, title_y + 14, x1, y1)) is None)(d.capture()), PATIENCE, pause=0.1)
            check("Paste shows the text in the second entry", bool(pasted))
            d.press("Return")
        got = xdriver.wait_for(lambda: value(TITLE)["value"] == VALUE, 10)
        check("Copy and Paste move the first entry's value into the second", bool(got),
              repr(value(TITLE)["value"]))
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
