#!/usr/bin/env python3
"""An open page list marks the current page, apart from the row the keys
stand on, and holds the rows unfolded in it.

page_lists_test.py QUILLON: the program on a structure file of a top page
with two sub-pages, the first with two pages of its own, which its
sub-page bar item lists. A page opened from the list has its row marked
when the list opens again; after Down moves the keys' row on, the current
page's row still stands apart from the plain rows, and the keys' row
apart from both (three different grounds behind the rows' names).
The first of those two pages has a page of its own with a longer name,
folded away while the list opens (the item stands in the middle of the
bar, so the list lies over the page, clear of the window's edge); Right
on its branch unfolds it and the list holds it: the new row's name ends
inside the list, not cut at the width the list had before, nor
shortened to "...".
"""

import sys

import program_session
import screen_text
import xdriver

# "Side chain" is offered whatever the AGC's type; "Pre-AGC" only with some
# (the keys' row reads the same either way).
DYNAMICS, LLB, AGC, SIDE_CHAIN, PRE = 24108, 21161, 20212, 20479, 21244
LAST_PAGE = 527  # "Last visited page": the view records each page it opens
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 30.0
# "Extra loudness - Limit instead - Maximum limit attack time": a name
# longer than the list's other rows, one level deeper.
LONG_NAME = 4983
FILE_PATH = 9990


def page(title, url, pages=(), home=False):
    p = program_session.structure_page(title, url, [FILE_PATH], home)
    p["pageContents"] += [sub for sub in pages]
    return p


def list_right(picture, row):
    """The right edge of the open list beside the row ROW's name: the first
    column past the name where the row's ground ends (the page behind)."""
    y = (row.box[1] + row.box[3]) // 2
    x = row.box[2]
    while x < picture.width and (picture.at(x, y) == row.ground or x == row.box[2]):
        x += 1
    return x if x < picture.width else None


def main():
    check = program_session.Checks()
    # The AGC item in the middle of the bar: its list opens over the page,
    # clear of the window's edge, so a row running past the list shows.
    structure = {"pages": [page(DYNAMICS, "/", [page(
        AGC, "/agc", [page(SIDE_CHAIN, "/side", [page(LONG_NAME, "/long")]),
                      page(PRE, "/pre")]), page(LLB, "/llb")], home=True)]}
    with program_session.Session(sys.argv[1], 1024, 768) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure)
        bar_box = (0, 34, d.width, 70)
        start = d.settle(box=(0, 0, d.width, d.height))
        items = sorted(screen_text.text_runs(start, box=bar_box), key=lambda r: r.box[0])
        check("the sub-page bar's three items", len(items) == 3, items)
        if len(items) != 3:
            return 1
        agc = items[1].box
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
            return sorted((r for r in runs if r.box[0] > agc[0] - 100 and r.box[1] > agc[3]),
                          key=lambda r: r.box[1])

        rows = open_list("first")
        check("the list holds the page and its two sub-pages", len(rows) == 3, rows)
        if len(rows) != 3:
            return 1
        side = rows[1].box
        listed = d.capture()
        d.click((side[0] + side[2]) // 2, (side[1] + side[3]) // 2)
        d.move(*corner)
        check("the row opens its page",
              xdriver.wait_for(lambda: xdriver.request_value(d, LAST_PAGE) == str(SIDE_CHAIN),
                               PATIENCE, pause=0.2) is not None,
              xdriver.request_value(d, LAST_PAGE))
        # The page drawn, the list gone, before the list is opened again.
        d.redrawn(listed, seconds=PATIENCE, box=d.page)
        rows = open_list("again")
        list_left = min((r.box[0] for r in rows), default=agc[0] - 100)
        check("the list opens again with its three rows", len(rows) == 3, rows)
        listed = d.capture()
        d.press("Down")
        picture = d.redrawn(listed, seconds=PATIENCE, box=d.page)
        session.screenshot("list-down")
        rows = sorted((r for r in screen_text.text_runs(picture, box=(list_left - 2, agc[3],
                                                                     d.width, d.height // 2))),
                      key=lambda r: r.box[1])[:3]
        grounds = [r.ground for r in rows]
        check("the current page, the keys' row and a plain row on three grounds",
              len(rows) == 3 and len(set(grounds)) == 3, rows)
        if len(rows) == 3:
            plain, current, chosen = rows
            check("the current page's row is legible", current.contrast >= 4.5, current)
            check("the keys' row is legible", chosen.contrast >= 4.5, chosen)

        # The keys back on "Side chain", its branch unfolded.
        d.press("Up")
        folded = d.redrawn(picture, seconds=PATIENCE, box=d.page)
        d.press("Right")
        xdriver.wait_for(lambda: d.capture().differs(folded, box=d.page), 10, pause=0.1)
        unfolded = d.settle(seconds=5, box=d.page)
        session.screenshot("list-unfolded")
        # From the list's left edge (its first rows' names), clear of the page.
        list_box = (list_left - 2, agc[3] + 1, agc[2] + 300, d.height // 2)
        before = [r for r in screen_text.text_runs(folded, box=list_box)]
        after = sorted(screen_text.text_runs(unfolded, box=list_box), key=lambda r: r.box[1])
        check("the unfolded branch shows one row more", len(after) == len(before) + 1,
              (before, after))
        if len(after) == len(before) + 1:
            # The new row: the one under "Side chain" (the second row).
            new = after[2]
            frame_right = list_right(unfolded, new)
            widest_before = max(r.box[2] for r in before)
            print("     new row %s; the list's right edge %s (rows ended at x %d before)" % (
                new, frame_right, widest_before))
            check("the new row's name is longer than the rows before",
                  new.box[2] > widest_before, (new, widest_before))
            check("the list holds the new row: its name ends inside the list",
                  frame_right is not None and new.box[2] < frame_right, (new, frame_right))
            check("the new row's name is whole (no \"...\")",
                  not screen_text.ellipsis_in(unfolded, new))
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
