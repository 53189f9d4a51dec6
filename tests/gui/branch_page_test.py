#!/usr/bin/env python3
"""A page that only groups others shows where to go on.

branch_page_test.py QUILLON: the program on a structure file of a top page
whose sub-page "AGC" holds nothing but three pages of its own ("General",
"Pre-AGC" and "Low Level Boost"), as the window's broadcasting and
dynamics branches do. One of "General" and "Pre-AGC" is not offered under
a first start's AGC type (the first stands for the type AGC 1 only, the
second for the others; the type is read through "/json"): its list row is
greyed. "AGC", opened from its row in the sub-page bar item's list, shows
its title and under it one link per page it offers (two), top to bottom in
the list's order, each as wide as the list's row of that page (the same
name in the same face); not a blank area. A press
on a link opens that page ("/json"'s last visited page) with the page's
own content, and the window's Back (the top bar's arrow, the pointer's side button) brings
the branch back as it was; Forward opens that page again; the list's row of the branch then
still opens the branch.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys
import time

import program_session
import screen_text
import xdriver

TOP, AGC, GENERAL, PRE, LLB = 24108, 20212, 20213, 21244, 21161
FILE_PATH = 9990
AGC_TYPE = 4952  # "General" is offered with AGC 1, "Pre-AGC" with the others
LAST_PAGE = 527  # "Last visited page": the view records each page it opens
# The pointer's side buttons: the navigator goes back and forward.
BACK_BUTTON, FORWARD_BUTTON = 8, 9


def page(title, url, pages=(), home=False, widgets=(FILE_PATH,)):
    p = program_session.structure_page(title, url, list(widgets), home)
    if not widgets:
        p["pageContents"] = []
    p["pageContents"] += list(pages)
    return p


def main():
    check = program_session.Checks()
    structure = {"pages": [page(TOP, "/", [
        page(AGC, "/agc", [page(GENERAL, "/general"), page(PRE, "/pre"), page(LLB, "/llb")],
             widgets=())], home=True)]}
    with program_session.Session(sys.argv[1], 1024, 768) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure)
        bar_box = (0, 34, d.width, 70)
        start = d.settle(box=(0, 0, d.width, d.height))
        area = xdriver.page_area(start)
        # Below the sub-page bar, clear of the scroll bar's column.
        content = (area[0], bar_box[3], area[2] - 16, area[3])
        items = sorted(screen_text.text_runs(start, box=bar_box), key=lambda r: r.box[0])
        check("the sub-page bar's two items", len(items) == 2, items)
        if len(items) != 2:
            return 1
        agc = items[1].box
        # The top bar's first item, the back arrow: its glyph's first ink
        # from the bar's left edge (drawn greyed while there is no way back).
        ground = start.at(4, 17)
        ink = [x for x in range(4, 120) if xdriver.contrast(start.at(x, 17), ground) > 1.5]
        check("the top bar's back arrow", bool(ink))
        arrow = (ink[0] + 4 if ink else 17, 17)
        at = ((agc[0] + agc[2]) // 2, (agc[1] + agc[3]) // 2)
        agc_type = xdriver.request_value(d, AGC_TYPE)
        offered = GENERAL if agc_type == "AGC 1" else PRE
        print("     the AGC's type %s: %s offered" % (agc_type, "General" if offered == GENERAL
                                                     else "Pre-AGC"))

        def last_page():
            try:
                return int(d.value(LAST_PAGE))
            except (OSError, TypeError, ValueError):
                return None

        def press(x, y, wanted, number=1):
            """A press that must open the page WANTED: the page area once
            it stands (the bars' picture as it changed)."""
            before = d.capture()
            d.click(x, y, number=number)
            d.move(*corner)
            # Each wait ends once the press shows; the bound holds on a
            # loaded machine.
            opened = xdriver.wait_for(lambda: last_page() == wanted, 30, pause=0.2)
            xdriver.wait_for(lambda: d.capture().differs(before, box=content) is not None, 30,
                             pause=0.1)
            return opened, d.settle(seconds=5, box=content)

        def list_rows():
            """Opens the AGC item's list: its rows, top to bottom."""
            before = d.capture()
            d.click(*at)
            d.move(*corner)
            xdriver.wait_for(lambda: d.capture().differs(before, box=d.page), 30, pause=0.1)
            picture = d.settle(seconds=5, box=d.page)
            box = picture.differs(before, box=d.page)
            runs = screen_text.text_runs(picture, box=box) if box else []
            return picture, sorted((r for r in runs if r.box[0] > agc[0] - 200 and
                                    r.box[1] > agc[3]), key=lambda r: r.box[1])

        listed, rows = list_rows()
        session.screenshot("branch-list")
        check("the list holds the branch and its three pages", len(rows) == 4, rows)
        if len(rows) != 4:
            return 1
        row = rows[0].box
        opened, branch = press((row[0] + row[2]) // 2, (row[1] + row[3]) // 2, AGC)
        check("the branch's row opens the branch", opened, last_page())
        session.screenshot("branch-page")

        def index(picture):
            """The page's text runs, top to bottom."""
            return sorted(screen_text.text_runs(picture, box=content), key=lambda r: r.box[1])

        shown = index(branch)
        print("     the branch shows", shown)
        check("the branch shows its title and a link per page (3 lines)", len(shown) == 3, shown)
        if len(shown) != 3:
            return 1
        title, links = shown[0], shown[1:]
        check("the title stands above the links", all(title.box[3] <= r.box[1] for r in links))
        check("the links stand one under the other, at the page's left",
              links[0].box[3] <= links[1].box[1] and
              all(r.box[0] < content[0] + 40 for r in links), links)
        check("each line is legible", all(r.contrast >= 4.5 for r in shown), shown)
        # The same names as the list's rows of those pages: as wide, within
        # a pixel or two of anti-aliasing (the face and size are the same).
        widths = [r.box[2] - r.box[0] for r in links]
        # The list's rows: the branch, "General", "Pre-AGC", "Low Level Boost".
        offered_row = rows[1] if offered == GENERAL else rows[2]
        row_widths = [r.box[2] - r.box[0] for r in (offered_row, rows[3])]
        print("     link widths %s, the list's rows %s" % (widths, row_widths))
        check("each link as wide as its page's name in the list",
              all(abs(a - b) <= 3 for a, b in zip(widths, row_widths)), (widths, row_widths))

        for k, (link, wanted) in enumerate(zip(links, (offered, LLB))):
            box = link.box
            opened, picture = press((box[0] + box[2]) // 2, (box[1] + box[3]) // 2, wanted)
            session.screenshot("branch-link-%d" % (k + 1))
            check("link %d opens its page" % (k + 1), opened, last_page())
            check("link %d's page shows its own content, not the links" % (k + 1),
                  len(index(picture)) != 3 or
                  [r.box for r in index(picture)] != [r.box for r in shown], index(picture))
            # Back by the top bar's arrow after the first, by the pointer's
            # side button after the second.
            if k == 0:
                opened, back = press(arrow[0], arrow[1], AGC)
            else:
                opened, back = press(content[0] + 300, content[1] + 200, AGC,
                                     number=BACK_BUTTON)
            check("Back after link %d returns to the branch" % (k + 1), opened, last_page())
            check("the branch shows its links again after link %d" % (k + 1),
                  [r.box for r in index(back)] == [r.box for r in shown], index(back))

        # The list's row of the branch still opens the branch (and the list
        # holds it as before).
        opened, _ = press(content[0] + 300, content[1] + 200, LLB, number=FORWARD_BUTTON)
        check("Forward opens the page Back left", opened, last_page())
        _, rows = list_rows()
        row = rows[0].box if rows else (0, 0, 0, 0)
        opened, again = press((row[0] + row[2]) // 2, (row[1] + row[3]) // 2, AGC)
        check("the branch's row opens the branch again", opened, last_page())
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
