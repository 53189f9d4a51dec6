#!/usr/bin/env python3
"""A text entry's edit opens no on-screen keypad over the page.

keypad_test.py QUILLON: the program on a structure file of one page that
holds a file path, a text entry. A click into it opens its edit (the
entry's row changes: the caret) and leaves the window's lower fifth, where
the keypad stands while it serves an entry, as it was. (The entries
numbers are typed into keep the keypad: gui:PageController.)
"""

import sys

import program_session
import xdriver

PATH = 9990
PAGE = 23044


def main():
    check = program_session.Checks()
    structure = {"pages": [program_session.structure_page(PAGE, "/", [PATH], True)]}
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure)
        x0, y0, x1, y1 = d.page
        start = d.settle(box=d.page)
        rows = program_session.page_rows(start, d.page)
        # The page's title, then the entry's row.
        check("the page's entry found", len(rows) >= 2, rows)
        if len(rows) < 2:
            return 1
        path_y = rows[1]
        # The keypad stands below the pages, over the window's lower fifth.
        lower = (x0, y1 - (y1 - y0) // 5, x1, y1)

        before = d.settle(box=d.page)
        row = (x0, path_y - 12, x1, path_y + 12)
        d.click((x0 + x1) // 2, path_y)
        d.move(*corner)
        editing = xdriver.wait_for(lambda: d.capture().differs(before, box=row), 20, pause=0.2)
        check("a click into the text entry opens its edit", editing is not None)
        after = d.settle(seconds=10, box=d.page)
        session.screenshot("keypad-text")
        check("a text entry's edit shows no keypad", after.differs(before, box=lower) is None,
              after.differs(before, box=lower))
        d.press("Escape")
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
