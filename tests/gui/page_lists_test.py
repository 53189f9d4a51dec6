#!/usr/bin/env python3
"""An open page list marks the current page, apart from the row the keys
stand on.

page_lists_test.py QUILLON: the program on a structure file of a top page
with two sub-pages, the second with two pages of its own, which its
sub-page bar item lists. A page opened from the list has its row marked
when the list opens again; after Down moves the keys' row on, the current
page's row still stands apart from the plain rows, and the keys' row
apart from both (three different grounds behind the rows' names).
"""

import sys
import time

import program_session
import screen_text
import xdriver

DYNAMICS, LLB, AGC, GENERAL, PRE = 24108, 21161, 20212, 20213, 21244
FILE_PATH = 9990


def page(title, url, pages=(), home=False):
    p = program_session.structure_page(title, url, [FILE_PATH], home)
    p["pageContents"] += [sub for sub in pages]
    return p


def main():
    check = program_session.Checks()
    structure = {"pages": [page(DYNAMICS, "/", [page(LLB, "/llb"), page(
        AGC, "/agc", [page(GENERAL, "/general"), page(PRE, "/pre")])], home=True)]}
    with program_session.Session(sys.argv[1], 1024, 768) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure)
        bar_box = (0, 34, d.width, 70)
        start = d.settle(box=(0, 0, d.width, d.height))
        items = sorted(screen_text.text_runs(start, box=bar_box), key=lambda r: r.box[0])
        check("the sub-page bar's three items", len(items) == 3, items)
        if len(items) != 3:
            return 1
        agc = items[2].box
        at = ((agc[0] + agc[2]) // 2, (agc[1] + agc[3]) // 2)

        def open_list(name):
            """Opens the AGC item's list: its rows' names, top to bottom."""
            before = d.capture()
            d.click(*at)
            d.move(*corner)
            xdriver.wait_for(lambda: d.capture().differs(before, box=d.page), 10, pause=0.1)
            picture = d.settle(seconds=5, box=d.page)
            session.screenshot("list-" + name)
            box = picture.differs(before, box=d.page)
            runs = screen_text.text_runs(picture, box=box) if box else []
            return sorted((r for r in runs if r.box[0] > agc[0] - 40), key=lambda r: r.box[1])

        rows = open_list("first")
        check("the list holds the page and its two sub-pages", len(rows) == 3, rows)
        if len(rows) != 3:
            return 1
        general = rows[1].box
        d.click((general[0] + general[2]) // 2, (general[1] + general[3]) // 2)
        d.move(*corner)
        time.sleep(1.0)
        rows = open_list("again")
        check("the list opens again with its three rows", len(rows) == 3, rows)
        d.press("Down")
        time.sleep(0.5)
        picture = d.settle(seconds=5, box=d.page)
        session.screenshot("list-down")
        rows = sorted((r for r in screen_text.text_runs(picture, box=(agc[0] - 40, agc[3],
                                                                     d.width, d.height // 2))),
                      key=lambda r: r.box[1])[:3]
        grounds = [r.ground for r in rows]
        check("the current page, the keys' row and a plain row on three grounds",
              len(rows) == 3 and len(set(grounds)) == 3, rows)
        if len(rows) == 3:
            plain, current, chosen = rows
            check("the current page's row is legible", current.contrast >= 4.5, current)
            check("the keys' row is legible", chosen.contrast >= 4.5, chosen)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
