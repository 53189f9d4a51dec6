#!/usr/bin/env python3
"""Sub-page navigation with the keys alone, at 1024x768.

navigation_test.py QUILLON: the program on a first start under a private
Xvfb of 1024x768. The top page with the most sub-page items (found with the
pointer, as an operator finds it) is opened; from there only keys are used:
- Tab walks the sub-page bar: each of its items takes the hover in turn;
- Return on an item opens its page, or its drop-down list of pages;
- in the list Right unfolds a page's sub-pages and Down moves on, so the
  selection reaches every row of the fully unfolded list; Return on the
  last row opens a page and closes the list;
- the rows of an unfolded branch stand indented: no row starts left of the
  list's first (top) row, and a list unfolded two levels deep shows three
  row starts, each level right of its parent's;
- another built-in preset loaded through "/json": a press at the same place
  of the top bar opens the same top page (the preset button beside its
  items is as wide whatever preset's name it shows), Tab still reaches
  every sub-page item, and the keys each list was walked with, pressed
  again, stand on the same place of the list and open the same page (a
  branch whose pages that preset switches off or hides unfolds and is
  walked as before; the list drops down from the current page, not from
  where the walk left it).
The pictures go to QL_GUI_SHOTS when it is set.
"""

import json
import sys
import time
import urllib.request

from long_pages_test import own_settings
import program_session
import screen_text
import xdriver

W, H = 1024, 768
# The pages the window's status items and the compact RDS indicator open.
LINKED_PAGES = ["/sysconfig/resources", "/ioconfig/soundcards",
                "/processing/frequency/bandpass", "/signal/fm_transmitter"]
LIST_GROUND = (92, 92, 92)  # an open page list's rows
SELECTED = (46, 46, 46)  # the row the keys have chosen: half as light
# The pages' value readouts tick on while the keys work: a change no larger
# than this is one of them, not a redraw to wait for.
LIVE = (32, 32)
# The top bar and the sub-page bar: where a press on the top bar, and each
# Tab, draws. Waits that read only these wait for them alone (the side
# bar's mini meters and some pages' scopes never stand still).
BARS = (0, 0, W, 62)
# "Last visited page": the view records each page it opens.
LAST_PAGE = 527
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 30.0
# How long a key in a page list may take to move the selection or redraw
# the list: one not shown by then is taken as one that moves nothing, and
# the walk goes on from the wrong row when it was only late.
KEY_PATIENCE = 20.0
PRESETS = "21060"
OTHER_PRESET = "R01300_-_Standard_declipping.qls"
OTHER_PRESET_NAME = "Standard declipping"


def row_starts(picture, x0, x1, y0):
    """The leftmost ink of each row of an open page list (the columns x0 to
    x1 from y0 down to the list's end): a row is a band of lines with ink
    on the list's ground."""
    def ground(p):
        return p == LIST_GROUND or (p[0] == p[1] == p[2] and 40 <= p[0] < 88)

    # A list holds a few colours: each one's contrast is worked out once.
    inky = {}

    def ink(p):
        got = inky.get(p)
        if got is None:
            got = inky[p] = not ground(p) and xdriver.contrast(p, LIST_GROUND) > 1.5
        return got

    starts, start = [], None
    for y in range(y0, picture.height):
        line = picture.row(y, x0, x1)
        if not any(ground(p) for p in line):
            break
        inks = [x0 + i for i, p in enumerate(line) if ink(p)]
        if inks:
            start = min(inks) if start is None else min(start, min(inks))
        elif start is not None:
            starts.append(start)
            start = None
    return starts


def levels(starts):
    """The distinct row starts, those within 6 px counted as one."""
    out = []
    for x in sorted(set(starts)):
        if not out or x - out[-1] > 6:
            out.append(x)
    return out


def selection_row(picture, columns):
    """The top line of the row the keys have chosen in an open list (its
    ground the selection's shade, also under a greyed text; a long text
    covers part of it), or None. The columns lie inside the list; the scan
    ends where the list does, before the page below it."""
    on_list = False
    for y in range(64, picture.height):
        inks = [picture.at(c, y) for c in columns]
        if not any(p in (LIST_GROUND, SELECTED) for p in inks):
            if on_list:
                return None
            continue
        on_list = True
        if sum(p == SELECTED for p in inks) * 3 >= len(inks):
            return y
    return None


def shape(picture, left, selected_row):
    """An open list as the keys left it: where each shown row starts (its
    level) and where the selection stands. Greyed rows count as the
    others, so two presets that grey different rows give the same shape."""
    return tuple(row_starts(picture, left, min(left + 150, picture.width), 64)), \
        selected_row(picture)


def same_shape(a, b):
    """Two shapes alike: as many rows, each starting within 3 px (a greyed
    glyph's faint edge may start a pixel off), the selection on the same
    row."""
    (starts_a, y_a), (starts_b, y_b) = a, b
    return len(starts_a) == len(starts_b) and \
        all(abs(p - q) <= 3 for p, q in zip(starts_a, starts_b)) and \
        (y_a == y_b or (y_a is not None and y_b is not None and abs(y_a - y_b) <= 2))


def shape_difference(got, wanted):
    """Where two shapes part: the row counts, the first row that starts
    elsewhere, and the selections."""
    (starts, y), (was, was_y) = got, wanted
    first = next((k for k, (p, q) in enumerate(zip(starts, was)) if abs(p - q) > 3), None)
    return "%d rows, was %d; first row apart: %s; selection at %s, was %s" % (
        len(starts), len(was),
        "none" if first is None else "row %d at %d, was %d" % (first, starts[first], was[first]),
        y, was_y)


def bar_items(picture, y0, y1):
    runs = screen_text.text_runs(picture, box=(0, y0, picture.width, y1))
    return sorted((r for r in runs if r.box[2] - r.box[0] >= 8), key=lambda r: r.box[0])


def sub_pages(page):
    return [c for c in page.get("pageContents", []) if isinstance(c, dict) and "page" in c]


def count_pages(page):
    return 1 + sum(count_pages(c) for c in sub_pages(page))


def structure(port):
    """The interface structure as the program serves it (the pages of the
    window's view: every page)."""
    with urllib.request.urlopen("http://127.0.0.1:%d/SA.json" % port, timeout=30) as reply:
        return json.loads(reply.read().decode("utf-8", "replace"))


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1], W, H) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        corner = (d.width - 1, d.height - 1)
        rest = lambda: (d.move(*corner), time.sleep(0.5))
        rest()
        start = d.settle(seconds=10, box=BARS)

        def open_top(item, seconds=10.0):
            """The top bar's ITEM pressed: its bars once they have redrawn
            (waited for: a loaded machine draws late; a page already shown
            gives its picture after SECONDS)."""
            before = d.capture()
            d.click((item.box[0] + item.box[2]) // 2, 16)
            d.move(*corner)
            return d.redrawn(before, seconds=seconds, box=BARS, live=LIVE)

        # The top page with the most sub-page items, by pointer.
        top = [r for r in bar_items(start, 0, 34) if 90 < r.box[0] < d.width * 0.75]
        best = None
        for item in top:
            picture = open_top(item)
            subs = bar_items(picture, 34, 62)
            if best is None or len(subs) >= len(best[1]):
                best = (item, subs)
        check("a top page with a sub-page bar", best is not None and len(best[1]) >= 3)
        if best is None or len(best[1]) < 3:
            return 1
        item, subs = best
        page = open_top(item)
        session.screenshot("navigation-page")
        print("     %d sub-page items at %dx%d" % (len(subs), W, H))
        # The same top page in the structure: the last one with as many
        # sub-pages (the bar holds the page itself, then its sub-pages).
        document = structure(program.port)
        urls = {}
        titles = {}

        def collect(p):
            urls[p.get("url")] = p
            titles[str(p["page"][0])] = p.get("name")
            for c in sub_pages(p):
                collect(c)

        for p in document["pages"]:
            collect(p)

        def page_title(page_id):
            return '"%s"' % titles.get(str(page_id), page_id)
        for url in LINKED_PAGES:
            # A status item or the RDS indicator that opens a page with
            # nothing of its own (one that only groups others) leaves the
            # operator short of the settings it stands for.
            check("the linked page %s exists and shows settings of its own" % url,
                  url in urls and bool(own_settings(urls[url])),
                  titles.get(str(urls[url]["page"][0])) if url in urls else "missing")
        tops = [p for p in document["pages"]
                if len(sub_pages(p)) == len(subs) - 1]
        check("the page found in the structure", bool(tops))
        if not tops:
            return 1
        branches = [tops[-1]] + sub_pages(tops[-1])

        def branch_pages(k):
            return count_pages(branches[k]) if k > 0 else 1

        def hovered(picture):
            """The sub-bar item whose cell differs from the page at rest."""
            lit = []
            for k, s in enumerate(subs):
                box = (max(s.box[0] - 6, 0), 35, min(s.box[2] + 6, d.width), 61)
                if picture.differs(page, box) is not None:
                    lit.append(k)
            return lit[0] if len(lit) == 1 else None

        def bar_at_rest():
            """The sub-page bar once a key's redraw has landed (a busy
            machine draws late): two pictures in a row alike there."""
            box = (0, 35, d.width, 61)
            last = d.capture()
            end = time.monotonic() + 1.5
            while time.monotonic() < end:
                time.sleep(0.12)
                now = d.capture()
                if now.differs(last, box) is None:
                    return now
                last = now
            return last

        def tab_to(index, limit=80):
            seen = []
            # The first Tabs after a click take the hover through the top
            # bar's items before it reaches the sub-page bar: the redraw to
            # wait for may be on either bar (waiting on the sub-page bar
            # alone cost every such Tab its whole 1.5 s).
            bars = (0, 0, d.width, 61)
            for _ in range(limit):
                before = d.capture()
                d.press("Tab")
                # The hover moves on with each Tab: its redraw, then the
                # bar at rest.
                xdriver.wait_for(lambda: d.capture().differs(before, bars) is not None, 5)
                lit = hovered(bar_at_rest())
                seen.append(lit)
                if lit == index:
                    return True
            print("     Tab lit", seen)
            return False

        lists, rows_reached, rows_total, deepest = 0, 0, 0, 0
        unanswered = [0]  # keys of the walks that showed nothing within KEY_PATIENCE
        walks = []  # (item, keys and shapes, the list's left edge and columns, the page opened)
        for k, sub in enumerate(subs):
            got = tab_to(k)
            check("Tab reaches sub-page item %d" % (k + 1), got)
            if not got:
                continue
            before = d.capture()
            d.press("Return")

            def below_changed(picture):
                changed = picture.differs(before, (0, 62, d.width, d.height))
                return changed is not None and (changed[2] - changed[0] > LIVE[0] or
                                                changed[3] - changed[1] > LIVE[1])

            # Waited for: a loaded machine draws the list or the page late (the
            # top page's own item may open nothing new: a shorter bound).
            xdriver.wait_for(lambda: below_changed(d.capture()), PATIENCE if k else 5, pause=0.1)
            after = d.settle(seconds=5, live=LIVE)
            changed = after.differs(before, (0, 62, d.width, d.height))
            # The top page's own item opens the page already shown.
            opened = changed is not None or k == 0
            # A list drops down under the item: its rows stand on the list's ground.
            x = sub.box[0] - 10
            columns = range(max(x, 0), min(x + 200, d.width), 8)

            def shaded(p):
                # The selection's shade, also over a greyed row.
                return p[0] == p[1] == p[2] and 40 <= p[0] < 88

            def list_row(picture, y):
                # Most of the row's columns on the list's ground or the
                # selection's (glyphs cover a few).
                inks = [picture.at(c, y) for c in columns]
                return sum(p in (LIST_GROUND, SELECTED) for p in inks) * 3 >= len(inks) * 2

            def selected_row(picture):
                return selection_row(picture, columns)

            is_list = opened and any(list_row(after, y) for y in range(64, 100))
            if not is_list:
                check("Return on item %d opens its page" % (k + 1), opened)
                continue
            lists += 1
            # A list near the right edge opens further left: its rows start
            # where its ground starts.
            def ground(p):
                return p == LIST_GROUND or shaded(p)

            row_y = next(y for y in range(64, 100) if list_row(after, y))
            left = x
            while left > 0 and ground(after.at(left - 1, row_y)):
                left -= 1
            # A narrow list's columns end at its right edge, not on the page
            # beside it (whose grey rows would read as a selection).
            right = left
            while right < d.width and ground(after.at(right, row_y)):
                right += 1
            x = left + 4
            columns = range(x, min(x + 200, right - 4), 8)
            # Walk down with Right on every row (it unfolds a page's
            # sub-pages and folds the branch open before): each Down that
            # moves the selection reaches one more row.
            def selection(picture):
                y = selected_row(picture)
                if y is None:
                    return None
                # Where the selection stands, and the two rows above it: a
                # list that scrolls moves them, a row that unfolds (its
                # arrow turning wherever its level's indentation puts it)
                # leaves them.
                return y, tuple(picture.crop(x, max(y - 48, 62), min(x + 200, right), y).pixels)

            # Right unfolds a folded page (the row stays, or moves up as the
            # branch open above it folds) or, on a row with nothing to
            # unfold, moves on as Down does. The walk ends at the
            # list's last row, or once it has met as many rows as the branch
            # has pages (past the end the keys go on to the next item).
            pages = branch_pages(k)

            keys = []  # each key pressed, with the list as it showed after it

            def after_key(name, before, wait=KEY_PATIENCE):
                """The selection once the key has moved it or redrawn the
                list (a busy machine draws late), or as it stays. The walk
                stops at the branch's count of pages, so a key that moves
                nothing, which waits the whole bound, is rare."""
                last = d.capture()
                d.press(name)
                picture = d.capture()
                now = selection(picture)
                end = time.monotonic() + wait
                # The list's columns, down to the screen's end: a row that
                # unfolds leaves the selection where it stood and draws
                # its sub-pages under it.
                box = (left, 62, right, d.height)

                def redrawn(picture):
                    changed = picture.differs(last, box)
                    return changed is not None and (changed[2] - changed[0] > LIVE[0] or
                                                    changed[3] - changed[1] > LIVE[1])

                # The first key of a list waits for its selection to show.
                while time.monotonic() < end and (now == before and not redrawn(picture)
                                                  if before is not None else now is None):
                    time.sleep(0.1)
                    picture = d.capture()
                    now = selection(picture)
                if time.monotonic() >= end:
                    unanswered[0] += 1
                if before is not None and now == before and redrawn(picture):
                    # The rows redrawn, the selection kept: once more, to take
                    # the list once it stands.
                    last = picture
                    while time.monotonic() < end:
                        time.sleep(0.1)
                        picture = d.capture()
                        if not redrawn(picture):
                            break
                        last = picture
                    now = selection(picture)
                keys.append((name, shape(picture, left, selected_row)))
                return now

            current = after_key("Down", None)
            reached = 1 if current is not None else 0

            for _ in range(300):
                if current is None or reached >= pages:
                    break
                now = after_key("Right", current)
                if now is not None and now != current:
                    current, moved_up = now, now[0] < current[0]
                    # Up: the row unfolded and the branch open above it
                    # folded; it is the same row, the walk goes on down.
                    if not moved_up:
                        reached += 1
                        continue
                now = after_key("Down", current)
                if now is None or now == current:
                    break
                reached += 1
                current = now
            unfolded = session.screenshot("navigation-list-%d" % (k + 1))
            # Each row starts (its arrow, or its text) one step right of its
            # parent's: the unfolded branches show their levels.
            starts = row_starts(unfolded, left, min(left + 150, d.width), 64)
            if starts:
                outdented = [x for x in starts if x < starts[0] - 2]
                check("item %d: no row starts left of the top row" % (k + 1), not outdented,
                      "top at x %d; %s" % (starts[0], outdented[:5]))
                deepest = max(deepest, len(levels(starts)))
            rows_reached += reached
            rows_total += pages
            check("item %d: the keys reach each of its %d pages" % (k + 1, pages),
                  reached == pages, "%d rows reached" % reached)
            title_before = d.capture()
            page_before = d.value(LAST_PAGE)
            d.press("Return")

            def opened(picture):
                return not any(list_row(picture, y) for y in range(64, 100)) and \
                    picture.differs(title_before, (0, 62, d.width, d.height)) is not None

            # Waited for (a loaded machine draws late), then read once still.
            xdriver.wait_for(lambda: opened(d.capture()), 15, pause=0.2)
            chosen = d.settle(seconds=5, live=LIVE)
            check("item %d: Return opens the row's page and closes the list" % (k + 1),
                  opened(chosen))
            # The view records the page it opened a moment later.
            xdriver.wait_for(lambda: d.value(LAST_PAGE) != page_before, 10, pause=0.2)
            walks.append((k, keys, left, columns, d.value(LAST_PAGE)))
            # Back to the top page for the next item.
            page = open_top(item)
        print("     %d lists, %d rows reached of %d; %d keys showed nothing in %.0f s" %
              (lists, rows_reached, rows_total, unanswered[0], KEY_PATIENCE))
        check("some items hold lists of deeper pages", lists >= 1)
        check("three levels of rows, each indented from the one above", deepest >= 3, deepest)

        # Another built-in preset, loaded as the browser loads it: a press at
        # the same place of the top bar opens the same top page, and Tab
        # still reaches every sub-page item.
        top_before = d.value(LAST_PAGE)
        shown = d.capture()
        loaded = d.request({PRESETS: {"load": OTHER_PRESET}}).get(PRESETS, {}).get("value")
        check("another built-in preset loaded through /json", loaded == OTHER_PRESET_NAME,
              loaded)
        # The window has taken the preset once its top bar shows its name.
        d.redrawn(shown, seconds=PATIENCE, box=(0, 0, d.width, 34))
        open_top(item)
        check("under %s the same place of the top bar opens the same page" %
              OTHER_PRESET_NAME, d.value(LAST_PAGE) == top_before,
              "%s, was %s" % (d.value(LAST_PAGE), top_before))
        # One walk along the bar: each Tab takes the hover on to the next
        # item (tab_to goes round the bar again for an item it missed).
        for k in range(len(subs)):
            check("item %d under %s: Tab reaches it" % (k + 1, OTHER_PRESET_NAME), tab_to(k))

        # The same keys from the same page, under the other preset: after
        # each key the list shows the same rows and the selection stands
        # where it stood, and Return opens the same page.
        for k, keys, left, columns, opened in walks:
            open_top(item)
            if not check("item %d under %s: Tab reaches it for the keys" %
                         (k + 1, OTHER_PRESET_NAME), tab_to(k)):
                continue
            d.press("Return")
            time.sleep(0.7)

            def selected_at(picture):
                return selection_row(picture, columns)

            differs = None
            for step, (name, wanted) in enumerate(keys):
                d.press(name)
                got = xdriver.wait_for(
                    lambda: same_shape(shape(d.capture(), left, selected_at), wanted),
                    KEY_PATIENCE, pause=0.1)
                if not got:
                    differs = step, name, shape(d.capture(), left, selected_at), wanted
                    break
            session.screenshot("navigation-keys-%d" % (k + 1))
            check("item %d: after each of its %d keys the list shows as it did, under %s" %
                  (k + 1, len(keys), OTHER_PRESET_NAME), differs is None,
                  differs and "key %d (%s): %s" % (differs[0] + 1, differs[1],
                                                   shape_difference(differs[2], differs[3])))
            if differs is not None:
                d.press("Escape")
                continue
            d.press("Return")
            xdriver.wait_for(lambda: d.value(LAST_PAGE) == opened, PATIENCE, pause=0.2)
            now = d.value(LAST_PAGE)
            check("item %d: the keys open %s under %s as before" %
                  (k + 1, page_title(opened), OTHER_PRESET_NAME), now == opened,
                  "opened %s" % page_title(now))
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        missing = [l for l in program.output().splitlines() if "should exist" in l]
        check("no page asked for by an address it lacks", not missing, missing[:3])
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
