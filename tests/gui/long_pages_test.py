#!/usr/bin/env python3
"""Every page opened with the pointer, every long one scrolled to its end.

long_pages_test.py QUILLON: the program on a first start under a private
Xvfb a little larger than its 1424x872 window (so the window stands
whole on the screen). Every page of the structure document the program serves
(its "/SA.json", the pages of the window's view) is opened with the pointer
from the start page, as an operator reaches it: a top page by its top-bar
item, a sub-page by its item on the sub-page bar, a deeper page by its row
in that item's drop-down list (a folded branch unfolded by a press on its
arrow; the list drops down with the branches leading to the current page
unfolded, so the rows to press are worked out from the document's order).
Each page that is taller than the window (its scroll bar's thumb shorter
than the track) is carried to its end by a press at the bottom of the
track, and then:
- the thumb stands at the bottom of its track, and Page Down moves nothing
  more (the end is the end);
- the page's last row is inside the window and whole: the window's bottom
  rows beside the bar hold nothing drawn (a row cut by the window's edge
  draws into them), and content stands in the lower part of the window.
It reports how many pages are long, and their names.
The pictures go to QL_GUI_SHOTS when it is set.

Not yet in the test list: the walk reaches 79 of the 185 pages (a branch
whose rows the list shows otherwise than the document's order says, e.g.
under an unavailable page, is not followed yet; two pages of
Configuration have no item on its sub-page bar), takes about 190 s under
the sanitizers, and the program it drove once ended with code 1.
"""

import json
import sys
import time
import urllib.request

import program_session
import screen_text
import xdriver
from page_places_test import thumb

LIST_GROUND = (92, 92, 92)  # an open page list's rows
SELECTED = (69, 69, 69)  # the row the keys or the pointer stand on
BAR_WIDTH = 14  # the scroll bar along the page area's right edge


def sub_pages(page):
    return [c for c in page.get("pageContents", []) if isinstance(c, dict) and "page" in c]


def document(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/SA.json" % port, timeout=30) as reply:
        return json.loads(reply.read().decode("utf-8", "replace"))


def visible_rows(root, expanded):
    """The rows an item's list shows: its page, then (it is always
    unfolded) the pages under it, each page's own under it while unfolded."""
    rows = []

    def walk(p, depth):
        rows.append((p, depth))
        if depth == 0 or id(p) in expanded:
            for c in sub_pages(p):
                walk(c, depth + 1)

    walk(root, 0)
    return rows


def ancestors(root, target):
    """The pages from root down to target's parent, or None."""
    path = []

    def walk(p):
        if p is target:
            return True
        path.append(p)
        for c in sub_pages(p):
            if walk(c):
                return True
        path.pop()
        return False

    return list(path) if walk(root) else None


def list_rows(picture, x0, x1):
    """An open list's rows under the sub-page bar: (top, bottom, leftmost
    ink) of each band of lines holding ink on the list's ground."""
    def ground(p):
        return p == LIST_GROUND or p == SELECTED

    rows, start, left = [], None, None
    for y in range(66, picture.height):
        line = picture.row(y, x0, x1)
        # The list's right edge stands on its ground down to its last row
        # (a long text covers much of a row, the arrows its left edge).
        if not ground(line[-2]):
            break
        inks = [x0 + i for i, p in enumerate(line)
                if not ground(p) and xdriver.contrast(p, LIST_GROUND) > 1.3]
        if inks:
            if start is None:
                start, left = y, min(inks)
            left = min(left, min(inks))
        elif start is not None:
            rows.append((start, y, left))
            start = None
    return rows


def list_box(picture, item):
    """The list dropped under an item: the columns of its ground on the
    first row below the bar, or None when none dropped."""
    y = 66
    x = (item[0] + item[2]) // 2
    if picture.at(x, y) not in (LIST_GROUND, SELECTED):
        return None
    left = x
    while left > 0 and picture.at(left - 1, y) in (LIST_GROUND, SELECTED):
        left -= 1
    right = x
    while right < picture.width and picture.at(right, y) in (LIST_GROUND, SELECTED):
        right += 1
    return left, right


def captions(runs):
    """A bar's items from its text runs, left to right: the words of one
    caption stand closer than the items (18 px)."""
    items = []
    for r in runs:
        if items and r.box[0] - items[-1][2] < 18:
            items[-1] = (items[-1][0], items[-1][1], r.box[2], r.box[3])
        else:
            items.append(r.box)
    return items


def main():
    check = program_session.Checks()
    began = time.monotonic()
    # The window of a first start is 1424x872; the screen is a little
    # larger, so the window's border and its last row stand on it too.
    with program_session.Session(sys.argv[1], 1440, 900) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        corner = (d.width - 1, d.height - 1)
        wx, wy, ww, wh = xdriver.window_geometry(d, xdriver.find_window(d))
        check("a first start's window is 1424x872", (ww, wh) == (1424, 872), (ww, wh))
        right, bottom = wx + ww, wy + wh  # just past the window's inside
        doc = document(program.port)
        total = 0

        def count(p):
            return 1 + sum(count(c) for c in sub_pages(p))

        total = sum(count(p) for p in doc["pages"])

        def changed_after(action, box, seconds=3.0):
            """Does the action, then waits for the box to change and stand
            still for a tenth of a second; the picture."""
            before = d.capture()
            action()
            d.move(*corner)
            xdriver.wait_for(lambda: d.capture().differs(before, box) is not None, seconds,
                             pause=0.03)
            return d.settle(seconds=3, still=0.12, box=box, live=(64, 32))

        page_box = lambda: (d.page[0], 62, right - BAR_WIDTH, bottom)
        opened, long_pages, problems, unreached = 0, [], [], []

        def look(name, picture):
            """The page just opened: when it is long, carried to its end
            and judged."""
            nonlocal opened
            opened += 1
            page = (d.page[0], 62, right, bottom)
            bar = thumb(picture, page)
            if bar is None or bar[1] - bar[0] >= bar[3] - bar[2] - 2:
                return
            long_pages.append(name)
            x = page[2] - 5
            end = changed_after(lambda: d.click(x, bar[3] - 2), page_box())
            at = thumb(end, page)
            again = changed_after(lambda: d.press("Next"), page_box(), seconds=0.5)
            moved = again.differs(end, page_box()) is not None
            x0, x1 = page[0], page[2] - BAR_WIDTH
            # A row may end on the window's last line (its frame there);
            # its text, a tick or a value cut by the edge is light ink in
            # the last two lines.
            edge = [end.row(y, x0, x1) for y in range(bottom - 2, bottom)]
            ground = end.at(x0, bottom - 260)
            clear = not any(max(p) >= 150 for row in edge for p in row)
            lit = [y for y in range(bottom - 250, bottom - 2)
                   if any(max(p) >= 150 for p in end.row(y, x0, x1)[::2])]
            faults = []
            if at is None or at[1] != at[3]:
                faults.append("thumb %s short of the track's end" % (at,))
            if moved:
                faults.append("Page Down moved it further")
            if not clear:
                faults.append("a row cut at the window's bottom edge")
            if not lit:
                faults.append("nothing in the window's lower part")
            if faults:
                problems.append((name, faults))
                session.screenshot("long-%d" % len(long_pages))

        start = d.settle(seconds=10, box=(0, 0, d.width, 62), live=(64, 32))
        tops = sorted((r for r in screen_text.text_runs(start, box=(0, 0, d.width, 34))
                       if 120 < r.box[0] < ww * 0.76), key=lambda r: r.box[0])
        items = captions(tops)
        check("a top-bar item per top page", len(items) == len(doc["pages"]),
              "%d items, %d pages" % (len(items), len(doc["pages"])))
        for top, item in zip(doc["pages"], items):
            tx = (item[0] + item[2]) // 2
            picture = changed_after(lambda: d.click(tx, 16), (0, 34, d.width, d.height))
            look(top.get("name"), picture)
            subs = sub_pages(top)
            if not subs:
                continue
            bar = sorted((r for r in screen_text.text_runs(picture, box=(0, 34, d.width, 62))
                          if r.box[2] - r.box[0] >= 8), key=lambda r: r.box[0])
            joined = captions(bar)
            # The bar holds the top page itself, then its sub-pages.
            if len(joined) != len(subs) + 1:
                unreached.append((top.get("name"), "%d bar items for %d sub-pages" %
                                  (len(joined), len(subs))))
                continue
            for sub, box in zip(subs, joined[1:]):
                sx, sy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
                picture = changed_after(lambda: d.click(sx, sy), (0, 62, d.width, d.height))
                if not sub_pages(sub):
                    look(sub.get("name"), picture)
                    continue
                # A list of the branch's pages; its own first.
                deeper = [p for p, _ in visible_rows(sub, set(map(id, all_pages(sub))))]
                current = None
                for target in deeper:
                    if current is not None:
                        picture = changed_after(lambda: d.click(sx, sy), (0, 62, d.width, d.height))
                    span = list_box(picture, box)
                    if span is None:
                        unreached.append((target.get("name"), "no list under its item"))
                        break
                    # Reopened, the list unfolds the branches leading to
                    # the current page's row, and the current page's own.
                    expanded = set()
                    if current is not None:
                        expanded = set(map(id, ancestors(sub, current) or [])) | {id(current)}
                    need = ancestors(sub, target)
                    rows = visible_rows(sub, expanded)
                    shown = list_rows(picture, *span)
                    # Unfold the branch that leads to the target (one press
                    # on its arrow: the siblings' branches fold).
                    for a in need[1:]:
                        if id(a) in expanded:
                            continue
                        at = [p for p, _ in rows].index(a)
                        if at >= len(shown):
                            break
                        top_y, bottom_y, left = shown[at]
                        picture = changed_after(lambda: d.click(left + 5, (top_y + bottom_y) // 2),
                                                (span[0], 62, span[1], d.height))
                        expanded = {id(p) for p in ancestors(sub, a) or []} | {id(a)}
                        rows = visible_rows(sub, expanded)
                        shown = list_rows(picture, *span)
                    order = [p for p, _ in rows]
                    if target not in order or len(shown) != len(order):
                        unreached.append((target.get("name"), "%d rows shown for %d: %s; %s" %
                                          (len(shown), len(order), [r[:2] for r in shown][:12],
                                           [p.get("name") for p in order][:12])))
                        session.screenshot("long-list-%d" % len(unreached))
                        d.press("Escape")
                        current = None
                        continue
                    top_y, bottom_y, left = shown[order.index(target)]
                    picture = changed_after(
                        lambda: d.click(min(left + 60, span[1] - 4), (top_y + bottom_y) // 2),
                        (0, 62, d.width, d.height))
                    if list_box(picture, box) is not None:
                        # A greyed row (its page unavailable) takes no press.
                        d.press("Escape")
                        unreached.append((target.get("name"), "its row takes no press"))
                        current = None
                        continue
                    look(target.get("name"), picture)
                    current = target
        elapsed = time.monotonic() - began
        print("     %d of %d pages opened with the pointer in %.0f s; %d taller than the window:" %
              (opened, total, elapsed, len(long_pages)))
        print("     " + ", ".join(long_pages))
        for name, why in unreached:
            print("     not reached: %s (%s)" % (name, why))
        check("every page of the structure opened with the pointer", opened == total,
              "%d of %d" % (opened, total))
        check("some pages are taller than the window", len(long_pages) >= 5, len(long_pages))
        check("every long page's last row scrolled into view, whole", not problems,
              "; ".join("%s: %s" % (n, ", ".join(f)) for n, f in problems[:6]))
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


def all_pages(p):
    out = [p]
    for c in sub_pages(p):
        out.extend(all_pages(c))
    return out


if __name__ == "__main__":
    sys.exit(main())
