#!/usr/bin/env python3
"""Every page opened with the pointer, every long one scrolled to its end.

long_pages_test.py QUILLON [K/N]: the program on a first start under a
private Xvfb a little larger than its 1424x872 window (so the window stands
whole on the screen). Every page of the structure document the program
serves (its "/SA.json", the pages of the window's view) is opened with the
pointer, as an operator reaches it: a top page by its top-bar item, a
sub-page by its item on the sub-page bar, a deeper page by its row in that
item's drop-down list (a folded branch unfolded by a press on its arrow).
Which rows a list shows is worked out as the window shows them: the list
drops down with the item's own sub-pages shown and, below them, only the
branches leading to the current page's row unfolded; unfolding a branch
folds its siblings. Each press is judged by the page the view records as
visited last ("/json"), so a press that opens another page, or none, is
a failure, not a page passed over.

A page the window cannot open is one it does not offer under a first
start's settings: its row is greyed, its item left off the bar. The test
names each such page with the reason, and the reason must hold: the page
holds nothing (no section in the structure), none of its settings is
shown ("/json"), or the condition it is offered under (NOT_OFFERED, from
the settings registry) is false for the stored values "/json" reads. A
page that shows something and cannot be opened, or a page of NOT_OFFERED
that opens while its condition is false, is a failure.

Each page that is taller than the window (its scroll bar's thumb shorter
than the track) is carried to its end by presses at the bottom of the
track, and then:
- the thumb stands at the bottom of its track, and Page Down moves nothing
  more (the end is the end), while Page Up then moves it back (the keys
  reach the page: the pointer rests inside the window);
- the page's last row is inside the window and whole: the window's bottom
  rows beside the bar hold nothing drawn (a row cut by the window's edge
  draws into them; a graph's curve lying on its floor, its last row, is
  the graph's end), and content stands in the lower part of the window.

With K/N only the K-th of N shares of the pages is walked (the top pages'
own items and the sub-page items, a long list in runs of its branches,
split in document order into shares of about as many pages), so the walk
runs as N shorter tests.
A page whose own content is hidden until a stage runs says why under its
title (PAGE_NOTES: the repair page's line on its spectrograms), and the
line is gone once the switches it names are on through "/json" and the
page is opened again; the pages showing nothing under their titles are
named. In the structure document the sub-pages of each branch of
NAMED_APART carry names no sibling shares, and its pages the names listed
there (the settings registry gives two of Configuration's sub-pages one
name).
The share that walks the broadcasting pages also checks that they nest
as the settings registry's depths put them: in the structure document
"Broadcasting" > "FM signal settings" > "FM signal" > "Pilot and RDS", each
a sub-page of the one before; in the window each of them opens with the
pointer, and in the list of the "FM signal settings" item each deeper row
starts right of the row above it in the chain (its level's indentation).
It reports how many pages are long, and their names.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import json
import os
import sys
import time
import urllib.request

import program_session
import screen_text
import xdriver
from page_places_test import thumb

LIST_GROUND = (92, 92, 92)  # an open page list's rows
SELECTED = (46, 46, 46)  # the row the keys or the pointer stand on
CURRENT = (190, 97, 37)  # the current page's row: the skin's accent over the ground
LIST_GROUNDS = (LIST_GROUND, SELECTED, CURRENT)
BAR_WIDTH = 14  # the scroll bar along the page area's right edge
# How long a press may take to show on a loaded machine; each wait ends as
# soon as the press shows.
PATIENCE = 30.0
# How long the window may take to show its pages whole after the program
# started (a sanitizer build on a loaded machine: about a minute).
STARTUP = 120.0
# How long a press on a list's row may wait for the window to take it: a
# machine that stalls (memory reclaimed under load) holds the window far
# longer than it ever takes to draw.
TAKEN_PATIENCE = 120.0
LAST_PAGE = 527  # "Last visited page": the view records each page it opens
# Pages a first start does not offer though the structure gives them
# settings, each with the condition the settings registry makes it
# available under: the navigator greys their rows and leaves their items
# off the bars. (page ids, the reason, whether the settings' stored values
# read through "/json" keep it from being offered.)
PROTECTION_ON, AGC_TYPE, MULTIBAND1_TYPE, MULTIBAND1_ON = 7854, 4952, 3181, 828
WIDEBAND2_ON, SHOW_DEPRECATED, TARVINE_ON, INPUT2_MODE = 549, 3952, 6332, 8406
NOT_OFFERED = [
    ((23564,), "offered while password protection is on", lambda v: v[PROTECTION_ON] == "0"),
    ((21030,), "offered while the processing carries an encoder", lambda v: True),
    ((22351, 21486, 21244), "offered while the AGC's type is not AGC 1",
     lambda v: v[AGC_TYPE] == "AGC 1"),
    ((20213, 20214, 20215, 20633, 20452, 20459), "offered while the AGC's type is AGC 1",
     lambda v: v[AGC_TYPE] != "AGC 1"),
    ((20217,), "a deprecated page: offered with AGC type AGC 1 while deprecated settings are shown",
     lambda v: v[AGC_TYPE] != "AGC 1" or v[SHOW_DEPRECATED] == "0"),
    ((20493, 20487, 20636, 20492, 20484, 20626),
     "offered while Multiband Compressor 1's type is Old",
     lambda v: v[MULTIBAND1_TYPE] != "Old"),
    ((20223,), ("a deprecated page: offered while Multiband Compressor 1 is off and deprecated settings "
      "are shown"),
     lambda v: v[MULTIBAND1_ON] != "0" or v[SHOW_DEPRECATED] == "0"),
    ((20233,), ("a deprecated page: offered while Wideband Compressor 2 is off and deprecated settings "
      "are shown"),
     lambda v: v[WIDEBAND2_ON] == "1" or v[SHOW_DEPRECATED] == "0"),
    ((21404,), "offered while its stage is on or deprecated settings are shown",
     lambda v: v[TARVINE_ON] == "0" and v[SHOW_DEPRECATED] == "0"),
    ((20229, 20681), "a deprecated page: offered while deprecated settings are shown",
     lambda v: v[SHOW_DEPRECATED] == "0"),
    ((20247,), "offered while the second input is used for SCA",
     lambda v: v[INPUT2_MODE] != "SCA"),
]
# Pages that show nothing under their titles on a first start, as their
# settings leave them: the audio I/O page (its one setting, the FFmpeg
# program, is hidden), the multiband compressors' "Dynamic speeds" pages
# (their rows follow the compressor's type and band count, which a first
# start leaves without them) and "AF B multiple" (its rows are offered for
# the B method of alternative frequencies). Any other page that opens bare
# has lost its rows.
BARE_ON_A_FIRST_START = {"Audio I/O", "Dynamic speeds", "AF B multiple"}
# Pages the window does not build (the instances page, a page without a
# parameter): they and their sub-pages stay out of its navigator.
NOT_BUILT = (-1, 22327)
# The broadcasting pages at depths 0 to 3, each under the one before (page
# id, shown name).
CHAIN = [(24604, "Broadcasting"), (20245, "FM signal settings"), (24505, "FM signal"),
         (24586, "Pilot and RDS")]
# Pages whose own content shows only while a stage runs, meanwhile a line
# under the title saying which switches bring it: page id, those switches.
PAGE_NOTES = [
    (20177, (2782, 3961)),  # Repair: "Delossifier" and "Fill spectral holes"
]
# Branches whose sub-pages an engineer tells apart by name in the lists and
# in "Find setting": the branch's page, and pages of it with the name each
# carries.
NAMED_APART = [
    (20178, [(24696, "Configuration"), (22217, "System & audio")]),
]
INDENT = 6  # a deeper row of a list starts at least this far right
UNIT = 12  # pages of a list walked as one part at most (but a branch's page alone)
SUB_BAR = (34, 62)  # the sub-page bar's rows
LIVE = (64, 32)  # a readout ticking on a page


def sub_pages(page):
    return [c for c in page.get("pageContents", []) if isinstance(c, dict) and "page" in c]


def page_id(page):
    return page["page"][0]


def all_pages(page):
    out = [page]
    for c in sub_pages(page):
        out.extend(all_pages(c))
    return out


def chain_faults(tops):
    """Where the document's nesting of CHAIN differs from the registry's:
    the first page a top page, each next one a sub-page of the one before,
    with its shown name."""
    faults, level = [], tops
    for depth, (pid, name) in enumerate(CHAIN):
        found = next((p for p in level if page_id(p) == pid), None)
        if found is None:
            where = "a top page" if depth == 0 else "a sub-page of %s" % CHAIN[depth - 1][1]
            faults.append("%s (%d) is not %s" % (name, pid, where))
            break
        if found.get("name") != name:
            faults.append("page %d is named %r, not %r" % (pid, found.get("name"), name))
        level = sub_pages(found)
    return faults


def naming_faults(tops, branch, named):
    """Where the sub-pages of BRANCH share a name, or a page of NAMED
    carries another name than its own."""
    found = next((p for t in tops for p in all_pages(t) if page_id(p) == branch), None)
    if found is None:
        return ["page %d is not in the structure" % branch]
    subs = sub_pages(found)
    names = [p.get("name") for p in subs]
    faults = ["%r named %d times" % (nm, names.count(nm)) for nm in sorted(set(names), key=str)
              if names.count(nm) > 1]
    for pid, name in named:
        got = next((p.get("name") for p in subs if page_id(p) == pid), None)
        if got != name:
            faults.append("page %d is named %r, not %r" % (pid, got, name))
    return faults


def built(page):
    return page_id(page) not in NOT_BUILT


def document(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/SA.json" % port, timeout=30) as reply:
        return json.loads(reply.read().decode("utf-8", "replace"))


def own_settings(page):
    """The ids of what a page itself shows (its menus, lists and widgets,
    not its sub-pages')."""
    ids = []

    def walk(node):
        if isinstance(node, dict):
            if "page" in node and node is not page:
                return
            for key in ("menu", "widget", "listGroup"):
                ref = node.get(key)
                if isinstance(ref, list) and ref and ref[0] != -1:
                    ids.append(ref[0])
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    for part in page.get("pageContents", []):
        walk(part)
    # The menu of the page's own items stands under the page's reference.
    return sorted(set(ids) - {page_id(page)})


class Branch:
    """A navigation item's list: the item's page, its sub-pages and theirs,
    as rows of a tree (parent and children by page id)."""

    def __init__(self, root):
        self.root = root
        self.parent, self.children, self.order = {}, {}, []

        def walk(p, up):
            self.order.append(p)
            self.parent[page_id(p)] = up
            kids = [c for c in sub_pages(p) if built(c)]
            self.children[page_id(p)] = kids
            for c in kids:
                walk(c, p)

        walk(root, None)

    def ancestors(self, page):
        """The pages above PAGE up to the item's own, outermost first."""
        out = []
        up = self.parent[page_id(page)]
        while up is not None:
            out.insert(0, up)
            up = self.parent[page_id(up)]
        return out

    def shown(self, unfolded):
        """The rows the list shows: a page's sub-pages under it while it is
        unfolded (the item's own page always is)."""
        rows = []

        def walk(p):
            rows.append(p)
            if p is self.root or page_id(p) in unfolded:
                for c in self.children[page_id(p)]:
                    walk(c)

        walk(self.root)
        return rows

    def dropped(self, current):
        """What the list unfolds as it drops down: the branches leading to
        the current page's row (not the current page's own)."""
        if current is None or page_id(current) not in self.parent:
            return set()
        return {page_id(a) for a in self.ancestors(current)}

    def unfold(self, unfolded, page):
        """PAGE unfolded by its arrow: its siblings fold (one branch open at
        a time), what lies below it stays as it was."""
        up = self.parent[page_id(page)]
        siblings = self.children[page_id(up)] if up is not None else []
        out = set(unfolded) - {page_id(s) for s in siblings}
        out.add(page_id(page))
        return out


def list_rows(picture, x0, x1):
    """An open list's rows under the sub-page bar: (top, bottom, leftmost
    ink) of each band of lines holding anything but the list's ground (a
    greyed row's text too)."""
    def ground(p):
        return p in LIST_GROUNDS

    rows, start, left = [], None, None
    for y in range(SUB_BAR[1] + 2, picture.height):
        line = picture.row(y, x0, x1)
        # A line of the list is mostly its ground (a row's text covers
        # less; a long one reaches the list's edge).
        inks = [x0 + i for i, p in enumerate(line) if not ground(p)]
        if len(inks) * 4 > len(line) * 3:
            break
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
    y = SUB_BAR[1] + 4
    x = (item[0] + item[2]) // 2
    if picture.at(x, y) not in LIST_GROUNDS:
        return None
    left = x
    while left > 0 and picture.at(left - 1, y) in LIST_GROUNDS:
        left -= 1
    right = x
    while right < picture.width and picture.at(right, y) in LIST_GROUNDS:
        right += 1
    return left, right


def captions(runs):
    """A bar's items from its text runs, left to right: the words of one
    caption stand closer than the items (18 px)."""
    items = []
    for r in sorted(runs, key=lambda r: r.box[0]):
        if items and r.box[0] - items[-1][2] < 18:
            items[-1] = (items[-1][0], min(items[-1][1], r.box[1]), r.box[2],
                         max(items[-1][3], r.box[3]))
        else:
            items.append(r.box)
    return items


def units_of(tops):
    """The walk in parts: each top page's own item, then each of its
    sub-page items with every page of its list, a long list in runs (its
    page, then each of its sub-pages' branches, split again while longer
    than UNIT pages); (top, the item's page or None, the pages)."""
    units = []

    def runs(branch, page):
        pages = [p for p in branch.order if p is page or page_id(page) in
                 [page_id(a) for a in branch.ancestors(p)]]
        if len(pages) <= UNIT:
            return [pages]
        out = [[page]]
        for c in branch.children[page_id(page)]:
            out.extend(runs(branch, c))
        return out

    for top in tops:
        units.append((top, None, [top]))
        for sub in sub_pages(top):
            if built(sub):
                for pages in runs(Branch(sub), sub):
                    units.append((top, sub, pages))
    return units


def share(units, k, n):
    """The K-th of N runs of units in document order, each about a N-th of
    the pages."""
    total = sum(len(u[2]) for u in units)
    out, done = [], 0
    for u in units:
        # A unit goes to the share its middle page falls in.
        middle = done + len(u[2]) / 2.0
        if int(middle * n / total) == k - 1:
            out.append(u)
        done += len(u[2])
    return out


def main():
    check = program_session.Checks()
    began = time.monotonic()
    k, n = 1, 1
    if len(sys.argv) > 2:
        k, n = (int(v) for v in sys.argv[2].split("/"))
    # The window of a first start is 1424x872; the screen is a little
    # larger, so the window's border and its last row stand on it too.
    with program_session.Session(sys.argv[1], 1440, 900) as session:
        program = session.program
        if not check("program started", program.start()):
            return 1
        d = program.driver
        wx, wy, ww, wh = xdriver.window_geometry(d, xdriver.find_window(d))
        check("a first start's window is 1424x872", (ww, wh) == (1424, 872), (ww, wh))
        right, bottom = wx + ww, wy + wh  # just past the window's inside
        # A first start shows the navigation side bar beside the pages, and
        # the page area is the part right of it: a loaded machine draws the
        # top bar seconds before the rest, and a page area taken from such
        # a picture holds the side bar (its texts read as the page's, the
        # window's left border as a row cut at its bottom).
        beside = xdriver.wait_for(lambda: (lambda a: a if a[0] > 0 else None)(
            xdriver.page_area(d.capture())), STARTUP, pause=0.2)
        check("the side bar stands beside the pages", beside is not None, d.page)
        if beside is None:
            return 1
        d.page = xdriver.page_area(d.settle(seconds=20, box=beside))
        # The pointer rests inside the window (without a window manager
        # the keys go to the window under it), on the side bar's empty
        # lower part, away from every control.
        corner = (wx + 4, bottom - 12)
        doc = document(program.port)
        tops = [p for p in doc["pages"] if built(p)]
        units = units_of(tops)
        mine = share(units, k, n)
        wanted = [p for u in mine for p in u[2]]
        total = sum(len(u[2]) for u in units)
        names = {page_id(p): p.get("name") for u in units for p in u[2]}
        started = time.monotonic()

        def last_page():
            try:
                return int(d.value(LAST_PAGE))
            except (OSError, TypeError, ValueError):
                return None

        def page_box():
            return (d.page[0], SUB_BAR[0], right - BAR_WIDTH, bottom)

        below = (0, SUB_BAR[1], d.width, d.height)  # under the bars

        def press(x, y, done, seconds=PATIENCE):
            """A press, then DONE(picture, recorded page) waited for; the
            last of both (the picture once the bars and the scroll bar
            stand still)."""
            d.click(x, y)
            d.move(*corner)
            end = time.monotonic() + seconds
            while True:
                picture, got = d.capture(), last_page()
                if done(picture, got) or time.monotonic() > end:
                    break
                time.sleep(0.02)
            # The page drawn whole: its area and its scroll bar still (a
            # readout ticking on; a scope that never stands still ends the
            # wait at its bound).
            picture = d.settle(seconds=1.5, still=0.15, box=(d.page[0], SUB_BAR[0], right, bottom),
                               live=LIVE)
            return picture, got

        def open_by(x, y, page, seconds=PATIENCE):
            """A press that is to open PAGE; the page the view recorded and
            the picture."""
            before = d.capture()
            picture, got = press(x, y, lambda pic, got: got == page_id(page) and
                                 pic.differs(before, below) is not None, seconds)
            return got, picture

        opened, long_pages, problems, unreached, wrong = set(), [], [], [], []
        # Pages that showed nothing under their titles; each noted page's
        # text lines as it was first opened.
        bare, noted = [], {}
        row_starts = {}  # page id -> (its list's left edge, its row's leftmost ink)

        def look(page, picture):
            """The page just opened: when it is long, carried to its end
            and judged."""
            opened.add(page_id(page))
            current[0] = page
            name = page.get("name")
            area = (d.page[0], 62, right, bottom)
            lines = page_lines(picture, (area[0], area[1], right - BAR_WIDTH, bottom))
            if lines is None:
                bare.append(name)
            if any(page_id(page) == pid for pid, _ in PAGE_NOTES):
                noted[page_id(page)] = lines
            bar = thumb(picture, area)
            if bar is None or bar[1] - bar[0] >= bar[3] - bar[2] - 2:
                return
            long_pages.append(name)
            x = area[2] - 5
            end, at = picture, bar
            for _ in range(30):
                if at is None or at[1] >= at[3]:
                    break
                d.click(x, at[3] - 2)
                d.move(*corner)
                xdriver.wait_for(lambda: thumb(d.capture(), area) != at, PATIENCE, pause=0.03)
                end = d.settle(seconds=3, still=0.12, box=page_box(), live=LIVE)
                now = thumb(end, area)
                if now == at:
                    break
                at = now

            def keys(*names):
                """The keys pressed; the page once its thumb has left AT (a
                loaded window takes them late) and the page stands, and its
                thumb."""
                for name in names:
                    d.press(name)
                xdriver.wait_for(lambda: thumb(d.capture(), area) != at, PATIENCE, pause=0.03)
                picture = d.settle(seconds=2, still=0.12, box=page_box(), live=LIVE)
                return picture, thumb(picture, area)

            # Page Up moves it back: the keys reach the page. That place is
            # the reference for Page Down at the end, where nothing may move:
            # pressed there with a Page Up after it, which is taken after it
            # (the window takes its keys in turn), the page must come to the
            # same place one Page Up alone gives (the readouts of the page
            # tick on; a scroll moves most of its rows).
            moved, back = False, None
            if at is not None:
                up, back = keys("Prior")
                d.press("Next")
                xdriver.wait_for(lambda: thumb(d.capture(), area) == at, PATIENCE, pause=0.03)
                d.settle(seconds=2, still=0.12, box=page_box(), live=LIVE)
                again, twice = keys("Next", "Prior")
                moved = twice != back or shifted(up, again, page_box())
            x0, x1 = area[0], area[2] - BAR_WIDTH
            # A row may end on the window's last line (its frame there);
            # its text, a tick or a value cut by the edge is light ink in
            # the last two lines.
            clear = not cut_ink(end, x0, x1, bottom)
            lit = [y for y in range(bottom - 250, bottom - 2)
                   if any(max(p) >= 150 for p in end.row(y, x0, x1)[::2])]
            faults = []
            if at is None or at[1] != at[3]:
                faults.append("thumb %s short of the track's end" % (at,))
            if moved:
                faults.append("Page Down moved it further")
            if back is None or at is None or back[0] >= at[0]:
                faults.append("Page Up did not move it back (%s, was %s)" % (back, at))
            if not clear:
                faults.append("a row cut at the window's bottom edge")
            if not lit:
                faults.append("nothing in the window's lower part")
            if faults:
                problems.append((name, faults))
                folder = os.environ.get("QL_GUI_SHOTS")
                if folder:
                    os.makedirs(folder, exist_ok=True)
                    end.save_png(os.path.join(folder, "long-%d-end.png" % len(long_pages)))
                session.screenshot("long-%d" % len(long_pages))

        def not_opened(page, why):
            unreached.append((page, why))

        def top_bar_items(picture):
            runs = [r for r in screen_text.text_runs(picture, box=(0, 0, d.width, xdriver.TOP_BAR))
                    if 120 < r.box[0] < ww * 0.76]
            return captions(runs)

        # The top bar names its pages once the window built it: a loaded
        # machine shows the window's first frames seconds before that, and
        # a still screen then says nothing about the bar being complete.
        xdriver.wait_for(lambda: len(top_bar_items(d.capture())) >= len(tops), PATIENCE,
                         pause=0.2)
        start = d.settle(seconds=10, box=(0, 0, d.width, 62), live=LIVE)
        top_items = top_bar_items(start)
        if len(top_items) < len(tops):
            print("     the top bar shows %d items for %d top pages" % (len(top_items), len(tops)))
            session.screenshot("long-top-bar")
        top_of = {}  # page id -> its top page
        for t in tops:
            for p in all_pages(t):
                top_of[page_id(p)] = t
        top_of_item = {}  # top-bar item index -> the page it opened
        current = [None]  # the page shown

        def open_top(top):
            """The top page by its item: the picture, or None."""
            at = tops.index(top)
            for i in [at] + [i for i in range(len(top_items)) if i != at]:
                if i >= len(top_items) or top_of_item.get(i, page_id(top)) != page_id(top):
                    continue
                box = top_items[i]
                got, picture = open_by((box[0] + box[2]) // 2, 16, top)
                top_of_item[i] = got
                current[0] = next((t for t in tops if page_id(t) == got), None)
                if got == page_id(top):
                    return picture
            return None

        sub_items = {}  # top page id -> the sub-page bar's items (boxes)

        def bar_items(top, picture):
            if page_id(top) not in sub_items:
                runs = [r for r in screen_text.text_runs(picture, box=(0, SUB_BAR[0], d.width,
                                                                      SUB_BAR[1]))
                        if r.box[2] - r.box[0] >= 8]
                sub_items[page_id(top)] = captions(runs)
            return sub_items[page_id(top)]

        def drop(box):
            """A press on a sub-page item: ("list", picture, its columns),
            or ("page", picture, the page it opened)."""
            was = last_page()
            for _ in range(2):
                # A press that finds the list still open closes it: once
                # more.
                picture, got = press((box[0] + box[2]) // 2, (SUB_BAR[0] + SUB_BAR[1]) // 2,
                                     lambda pic, got: list_box(pic, box) is not None or got != was,
                                     seconds=10)
                span = list_box(picture, box)
                if span is not None or got != was:
                    break
            if span is not None:
                lbox = (span[0], SUB_BAR[1], span[1], d.height)
                return "list", d.settle(seconds=2, still=0.1, box=lbox), span
            return "page", picture, got

        def unfold(picture, span, row):
            """A press on a row's arrow; the list once redrawn."""
            top_y, bottom_y, left = row
            lbox = (span[0], SUB_BAR[1], span[1], d.height)
            d.click(left + 4, (top_y + bottom_y) // 2)
            d.move(*corner)
            xdriver.wait_for(lambda: d.capture().differs(picture, lbox) is not None, PATIENCE,
                             pause=0.03)
            return d.settle(seconds=2, still=0.1, box=lbox)

        def close_list(box):
            if list_box(d.capture(), box) is not None:
                d.press("Escape")
                xdriver.wait_for(lambda: list_box(d.capture(), box) is None, PATIENCE, pause=0.03)

        def choose(box, span, row):
            """A press on a row's text: the list closes (a greyed row's too);
            the page the view recorded and the picture. The window records
            the page it opens in the handler that closes the list, so the
            record read once the list is gone is the press's outcome; a list
            still open is a press not taken yet (a stalled machine holds the
            window for many seconds): the page recorded is then None."""
            top_y, bottom_y, left = row
            picture, _ = press(min(left + 60, span[1] - 4), (top_y + bottom_y) // 2,
                               lambda pic, v: list_box(pic, box) is None, seconds=TAKEN_PATIENCE)
            if list_box(picture, box) is not None:
                close_list(box)
                return None, picture
            return last_page(), picture

        def walk_branch(sub, box, targets):
            """The TARGETS of SUB's item at BOX: True, or the id of the page
            the item opened when it stands for another sub-page."""
            branch = Branch(sub)
            for target in targets:
                kind, picture, got = drop(box)
                if kind == "page":
                    # No list: the item opens its page (its list, when it
                    # has one, offers no other page that could open).
                    if got != page_id(sub):
                        return got
                    look(sub, picture)
                    for p in targets:
                        if p is not sub:
                            not_opened(p, "greyed row, its item opens its own page")
                    return True
                span = got
                unfolded = branch.dropped(current[0])
                rows = branch.shown(unfolded)
                shown = list_rows(picture, *span)
                for a in branch.ancestors(target)[1:]:
                    if page_id(a) in unfolded or len(shown) != len(rows):
                        continue
                    picture = unfold(picture, span, shown[rows.index(a)])
                    unfolded = branch.unfold(unfolded, a)
                    rows = branch.shown(unfolded)
                    shown = list_rows(picture, *span)
                if len(shown) != len(rows):
                    not_opened(target, "%d rows shown for %d: %s" % (
                        len(shown), len(rows), [r[:2] for r in shown][:12]))
                    session.screenshot("long-list-%d" % page_id(target))
                    close_list(box)
                    continue
                row_starts[page_id(target)] = (span[0], shown[rows.index(target)][2])
                got, picture = choose(box, span, shown[rows.index(target)])
                if got is None:
                    not_opened(target, "its row's press not taken in %.0f s" % TAKEN_PATIENCE)
                elif got == page_id(target):
                    look(target, picture)
                elif got in branch.parent and got != was_shown(current):
                    wrong.append((target, names.get(got, got)))
                    current[0] = next(p for p in branch.order if page_id(p) == got)
                elif got not in branch.parent and got != was_shown(current):
                    return got
                else:
                    # A greyed row (its page unavailable) opens nothing.
                    not_opened(target, "greyed row")
                    session.screenshot("long-greyed-%d" % page_id(target))
            return True

        item_of = {}  # sub-page id -> index of its item on its top's bar

        def identify(top, bar):
            """Which item stands for which sub-page. The bar holds the top
            page's own item, then one per sub-page with something to offer,
            in the document's order: with as many items as sub-pages each
            is known; else each item is pressed, and its page (or, greyed,
            its list's next row's) tells."""
            subs = [s for s in sub_pages(top) if built(s)]
            if len(bar) - 1 == len(subs):
                for i, s in enumerate(subs):
                    item_of[page_id(s)] = 1 + i
                return
            owner = {}
            for s in subs:
                for p in Branch(s).order:
                    owner[page_id(p)] = s
            for g in range(1, len(bar)):
                # The item's own page, or the first of its list's rows that
                # opens a page.
                kind, picture, got = drop(bar[g])
                for r in range(8):
                    if kind != "list":
                        break
                    shown = list_rows(picture, *got)
                    if r >= len(shown):
                        close_list(bar[g])
                        got = None
                        break
                    was = last_page()
                    got, picture = choose(bar[g], got, shown[r])
                    if got != was:
                        break
                    kind, picture, got = drop(bar[g])
                if got in owner:
                    item_of[page_id(owner[got])] = g
                    current[0] = next(p for p in all_pages(top) if page_id(p) == got)

        for top, sub, pages in mine:
            if sub is None:
                picture = open_top(top)
                if picture:
                    look(top, picture)
                else:
                    not_opened(top, "no top-bar item opens it")
                continue
            # The sub-page bar shows while a page under its top page does.
            if (current[0] is None or top_of.get(page_id(current[0])) is not top) and \
                    not open_top(top):
                for p in pages:
                    not_opened(p, "no top-bar item opens its top page")
                continue
            if page_id(top) not in sub_items:
                identify(top, bar_items(top, d.capture()))
            bar = sub_items[page_id(top)]
            if page_id(sub) not in item_of:
                for p in pages:
                    not_opened(p, "no item on the sub-page bar")
                continue
            result = walk_branch(sub, bar[item_of[page_id(sub)]], pages)
            if result is not True:
                wrong.append((sub, "its item opened %s" % names.get(result, result)))
        walked = time.monotonic() - started

        # The pages not opened: each must be one with nothing to show.
        opened_wanted = [p for p in wanted if page_id(p) in opened]
        left_out = {}
        for page, why in unreached:
            if page_id(page) not in opened:
                left_out.setdefault(page_id(page), (page, why))
        unexplained = [p.get("name") for p in wanted
                       if page_id(p) not in opened and page_id(p) not in left_out]
        # Why each is left: the page holds nothing (no section of its own
        # in the structure), none of its settings is shown ("/json"), or
        # its page is not offered under the settings it is offered under.
        conditions = (PROTECTION_ON, AGC_TYPE, MULTIBAND1_TYPE, MULTIBAND1_ON, WIDEBAND2_ON,
                      SHOW_DEPRECATED, TARVINE_ON, INPUT2_MODE)
        read = d.request({str(i): {} for i in conditions})
        # The stored values (a choice's stored text).
        values = {i: read[str(i)]["value"] for i in conditions}
        not_offered = {}
        for ids, reason, holds in NOT_OFFERED:
            if holds(values):
                for i in ids:
                    not_offered[i] = reason
        showing = []
        for page, why in left_out.values():
            ids = own_settings(page)
            got = d.request({str(i): {} for i in ids}) if ids else {}
            active = [i for i in ids if isinstance(got.get(str(i)), dict) and
                      got[str(i)].get("active") == "1"]
            if not ids:
                reason = "it holds nothing"
            elif not active:
                reason = "none of its %d settings is shown" % len(ids)
            elif page_id(page) in not_offered:
                reason = "it is " + not_offered[page_id(page)]
            else:
                reason = None
                showing.append("%s (%s; shows %d settings: %s)" %
                               (page.get("name"), why, len(active), active[:4]))
            print("     not opened: %s %s (%s): %s" % (page.get("name"), page.get("url"), why,
                                                       reason or "it shows %d settings" %
                                                       len(active)))
        offered = [names.get(i) for i in not_offered if i in opened]
        for page, instead in wrong:
            print("     %s: its row opened %s" % (page.get("name"), instead))
        print("     share %d/%d: %d of its %d pages (of %d) opened with the pointer in %.0f s "
              "(%.0f s with the start); %d taller than the window:" %
              (k, n, len(opened_wanted), len(wanted), total, walked,
               time.monotonic() - began, len(long_pages)))
        print("     " + ", ".join(str(p) for p in long_pages))
        check("every page opened with the pointer or left with nothing to show",
              not unexplained and not showing and not wrong and not offered,
              "; ".join(showing[:6] + ["%s opened %s" % (p.get("name"), i) for p, i in wrong[:3]] +
                        ["%s passed over" % nm for nm in unexplained[:3]] +
                        ["%s opened, though not offered" % nm for nm in offered]))
        check("every long page's last row scrolled into view, whole", not problems,
              "; ".join("%s: %s" % (nm, ", ".join(f)) for nm, f in problems[:6]))
        check("no page shows nothing under its title but those a first start leaves so",
              set(bare) <= BARE_ON_A_FIRST_START,
              ", ".join(sorted(set(bare) - BARE_ON_A_FIRST_START)))
        for pid, switches in PAGE_NOTES:
            top = next((t for t in tops if page_id(t) == pid), None)
            if pid not in noted or top is None:
                continue
            before = noted[pid] or []
            d.request({str(s): {"new_value": "1"} for s in switches})
            live = [d.request({str(s): {}})[str(s)] for s in switches]
            check("%s: its switches on" % names.get(pid),
                  all(v.get("value") == "1" and v.get("enabled") == "1" for v in live), live)
            opened_again = open_top(top)
            # The note is the last line, below the group headers: it goes,
            # the lines above it stay where they were.
            kept = {r.box for r in before[:-1]}

            def note_gone():
                got = page_lines(d.capture(), (d.page[0], 62, right - BAR_WIDTH, bottom)) or []
                boxes = {r.box for r in got}
                return got if before and before[-1].box not in boxes and kept <= boxes else None

            # The switches' new values reach the page on its next read,
            # which a loaded machine makes late.
            after = xdriver.wait_for(note_gone, 60, pause=0.2)
            session.screenshot("long-note-%d" % pid)
            check("%s says why it shows nothing of its own (a line under its headers)" %
                  names.get(pid), len(before) >= 2, before if before else "only its title")
            check("%s: with its switches on the note goes, the lines above it stay" %
                  names.get(pid), opened_again is not None and after is not None, (before, after))
        # The share that walks a branch's named pages checks it (the last
        # one when no share walks them).
        everyone = {page_id(p) for u in units for p in u[2]}
        for branch, named in NAMED_APART:
            ids = {i for i, _ in named}
            if ids & {page_id(p) for p in wanted} or (k == n and not ids & everyone):
                faults = naming_faults(doc["pages"], branch, named)
                check("the sub-pages of %s each carry a name of their own" %
                      names.get(branch, branch), not faults, "; ".join(faults))
        # The share that walks the chain's pages checks it (the last one
        # too when the document holds none of them).
        walked_here = {page_id(p) for p in wanted}
        chain = [(i, nm) for i, nm in CHAIN if i in walked_here]
        everywhere = {page_id(p) for u in units for p in u[2]}
        if chain or (k == n and not any(i in everywhere for i, _ in CHAIN)):
            faults = chain_faults(doc["pages"])
            check("the structure nests " + " > ".join(nm for _, nm in CHAIN), not faults,
                  "; ".join(faults))
            shut = [nm for i, nm in chain if i not in opened]
            check("each of them opens with the pointer", bool(chain) and not shut, ", ".join(shut))
            # The item's own page, then its sub-page, then that one's: one
            # list, each row a level further right.
            starts = [(nm, row_starts.get(i)) for i, nm in chain if i != CHAIN[0][0]]
            print("     rows of %s's list start at %s" % (CHAIN[1][1], starts))
            steps = list(zip(starts, starts[1:]))
            if steps or not chain:
                check("in the list of %s each row stands a level right of the one above" %
                      CHAIN[1][1], bool(steps) and all(
                          a[1] is not None and b[1] is not None and a[1][0] == b[1][0] and
                          b[1][1] - a[1][1] >= INDENT for a, b in steps), starts)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


def page_lines(picture, box):
    """The page's text lines under its title (the first line at the top of
    the page area BOX), top to bottom: None when nothing at all is drawn
    there (every pixel the ground beside the title)."""
    x0, y0, x1, y1 = box
    runs = sorted(screen_text.text_runs(picture, box=(x0, y0, x1, y1)), key=lambda r: r.box[1])
    if not runs:
        return None
    title = runs[0].box
    ground = picture.at(min(title[2] + 4, x1 - 1), (title[1] + title[3]) // 2)
    if all(p == ground for y in range(title[3] + 2, y1, 2) for p in picture.row(y, x0, x1)[::2]):
        return None
    return [r for r in runs[1:] if r.box[1] > title[3]]


FLOOR_RUN = 64  # a plot's floor: a line of one colour at least this long


def cut_ink(picture, x0, x1, bottom):
    """The light ink in the window's last two lines (columns X0 to X1) that
    reads as a row cut by its edge: text, a tick or a value running on
    below. A plot whose curve sits on its floor (a level below the graph's
    range drawn along its last row) ends there whole: a long line of one
    colour along both lines that its curve comes down to (the same colour
    in the lines just above, at one of the line's ends) is left out. The
    flat top of a graph cut after its first row has no curve above it."""
    edge = [picture.row(y, x0, x1) for y in range(bottom - 2, bottom)]
    lit = [[max(p) >= 150 for p in row] for row in edge]
    floor = [[False] * (x1 - x0) for _ in edge]
    x = 0
    while x < x1 - x0:
        colour = edge[1][x]
        end = x
        while end < x1 - x0 and lit[1][end] and edge[1][end] == colour and \
                edge[0][end] == colour:
            end += 1
        if end - x >= FLOOR_RUN:
            above = [picture.row(y, x0, x1) for y in range(bottom - 10, bottom - 2)]
            # A curve leaves its floor at a slant: within half a run's
            # length of the line's end, on either of the two lines (the
            # upper one follows the floor further where the lower one fades
            # into the curve's smoothed edge).
            starts, stops = [x], [end - 1]
            for line in edge:
                a, b = x, end - 1
                while a > 0 and line[a - 1] == colour:
                    a -= 1
                while b + 1 < len(line) and line[b + 1] == colour:
                    b += 1
                starts.append(a)
                stops.append(b)
            ends = [c for e in (min(starts), max(stops))
                    for c in range(e - FLOOR_RUN // 2, e + FLOOR_RUN // 2) if 0 <= c < x1 - x0]
            if any(row[c] == colour for row in above for c in ends):
                # With the curve's ink joined to it on either line (where
                # it rises off the floor).
                for line, f in zip(lit, floor):
                    a, b = x, end
                    while a > 0 and line[a - 1]:
                        a -= 1
                    while b < len(line) and line[b]:
                        b += 1
                    f[a:b] = [True] * (b - a)
        x = max(end, x + 1)
    return [x0 + x for line, f in zip(lit, floor) for x, on in enumerate(line) if on and not f[x]]


def was_shown(current):
    return page_id(current[0]) if current[0] is not None else None


def shifted(before, after, box):
    """Whether the page moved between two pictures: most of the rows that
    hold something differ (a ticking readout changes a few)."""
    x0, y0, x1, y1 = box
    inked, differ = 0, 0
    for y in range(y0, y1, 2):
        a = before.row(y, x0, x1)
        if len(set(a[::4])) <= 1:
            continue
        inked += 1
        if a != after.row(y, x0, x1):
            differ += 1
    return inked > 0 and differ * 3 > inked


if __name__ == "__main__":
    sys.exit(main())
