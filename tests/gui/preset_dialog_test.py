#!/usr/bin/env python3
"""A page picked on the top bar comes forward over the preset dialog.

preset_dialog_test.py QUILLON: the program on a first start under a private
Xvfb of 1424x872. Page B (the top bar's last page) is looked at on its own;
then page A is opened and the preset dialog is opened with the top bar's
preset button: it covers the page. A press on B's caption then shows B as it
looked on its own (the dialog closed), not the dialog with B's sub-page bar
above it. The dialog's close button, and the values of a page without a
scroll bar, keep clear of the window's right edge. In the dialog that saves
a new preset, the "Name" caption stands clear of the name it holds; once
that dialog was open, a preset's dialog shows as it did before (its
Description as tall as its text, so the dialog's last rows, the settings to
load, are not cut off). A preset's Description shows every word of its
text, in as many lines as the text needs at the field's width (the first
preset under "All", "Factory audio defaults", has a long one); so does a
long Description typed in the save dialog. Under "All" a preset's dialog is
taller than the window shows: the wheel scrolls it to its end. The pictures
go to QL_GUI_SHOTS when it is set.
"""

import glob
import os
import sys
import time

import program_session
import screen_text
from page_places_test import thumb, top_bar_items

# The page's own readouts tick on while it is looked at.
LIVE = (64, 32)
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 15.0


def preset_button(picture):
    """The middle of the preset button's caption: the first bright run on
    the top bar's middle row in its right fifth, letters less than 18
    pixels apart joined."""
    start = end = None
    for x in range(int(picture.width * 0.8), picture.width):
        lit = max(picture.at(x, 16)) >= 110
        if lit:
            if start is None:
                start = x
            elif x - end >= 18:
                break
            end = x
    return None if start is None else (start + end) // 2


def rightmost_ink(picture, box):
    """The rightmost column in BOX holding a bright (text or icon) pixel."""
    for x in range(box[2] - 1, box[0] - 1, -1):
        if any(max(picture.at(x, y)) >= 150 for y in range(box[1], box[3])):
            return x
    return None


def caption_gap(picture, box):
    """The gap in pixels between the save dialog's first field caption
    ("Name") and the text of its field, and the two runs; the dialog's
    texts lie in BOX. Its rows: the title, the fold button of the preset's
    texts, then Name with its field, Author, Description. The caption
    starts at the dialog's left edge (the title's)."""
    runs = sorted(screen_text.text_runs(picture, box=box), key=lambda r: (r.box[1], r.box[0]))
    if len(runs) < 4:
        return None, runs
    title = runs[0]
    edge = [r for r in runs[1:] if abs(r.box[0] - title.box[0]) <= 3]
    if not edge:
        return None, runs
    caption = edge[0]
    beside = [r for r in runs if r is not caption and r.box[0] >= caption.box[0] and
              r.box[1] < caption.box[3] and r.box[3] > caption.box[1]]
    if not beside:
        return None, [caption]
    first = min(beside, key=lambda r: r.box[0])
    return first.box[0] - caption.box[2], [caption, first]


# The first preset under "All" and its Description, as the program has it
# built in.
FIRST_PRESET = glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                      "tools", "builtin_presets", "presets", "00121_*.qls"))
# Typed into the save dialog's Description: more than two lines at any width
# the dialog takes, every word of two letters or more (a one-letter word is
# a single glyph, which text_runs leaves out).
TYPED_DESCRIPTION = ("this long description typed into the dialog that saves new presets "
                     "wraps inside its field and shows each word it holds down to the last")


def preset_description(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Description="):
                return line[len("Description="):].rstrip("\n")
    return ""


def wrapped_line_count(text, chars):
    """The lines TEXT takes wrapped at blanks within CHARS characters."""
    lines, length = 1, 0
    for word in text.split():
        if length and length + 1 + len(word) > chars:
            lines, length = lines + 1, len(word)
        else:
            length += len(word) + (1 if length else 0)
    return lines


def description_field(picture, box, text):
    """The Description field of a dialog whose texts lie in BOX, read
    against the TEXT it should show: (words seen, words of two or more
    letters in TEXT, lines seen, the line counts TEXT takes at the field's
    width, detail). The dialog's texts: its title, then at its left edge the
    captions Name, Author and Description and the caption that follows
    them; a field's text lies right of its caption on the field's own
    ground (that of the Name field's text). A field's words are runs of
    their own in the monospace field font (a blank is wider than a run's
    gap); the font's advance is the median over neighbouring words of a
    line of the distance between their first letters per character of the
    TEXT between them."""
    runs = sorted(screen_text.text_runs(picture, box=box), key=lambda r: (r.box[1], r.box[0]))
    if not runs:
        return 0, 0, 0, set(), "no text"
    title = runs[0]
    edge = [r for r in runs if abs(r.box[0] - title.box[0]) <= 3]
    if len(edge) < 4:
        return 0, 0, 0, set(), "captions %r" % edge
    name, caption = edge[1], edge[3]
    end = edge[4].box[1] if len(edge) > 4 else box[3]
    beside_name = [r for r in runs if r.box[0] > name.box[2] and r.box[1] < name.box[3] and
                   r.box[3] > name.box[1]]
    if not beside_name:
        return 0, 0, 0, set(), "no Name text"
    ground = beside_name[0].ground
    field = [r for r in runs if r.ground == ground and r.box[0] > caption.box[2] and
             r.box[1] >= caption.box[1] - 4 and r.box[3] <= end]
    lines = []
    for r in sorted(field, key=lambda r: r.box[1]):
        line = next((l for l in lines if r.box[1] < l[0].box[3] and r.box[3] > l[0].box[1]), None)
        if line is None:
            lines.append([r])
        else:
            line.append(r)
    for line in lines:
        line.sort(key=lambda r: r.box[0])
    words, starts, at = text.split(), [], 0
    for word in words:
        at = text.index(word, at)
        starts.append(at)
        at += len(word)
    long_words = [i for i, word in enumerate(words) if len(word) >= 2]
    seen = [r for line in lines for r in line]
    detail = "%d lines of %r words" % (len(lines), [len(l) for l in lines])
    if not seen or len(seen) > len(long_words):
        return len(seen), len(long_words), len(lines), set(), detail
    steps, index = [], 0
    for line in lines:
        for a, b in zip(line, line[1:]):
            wa, wb = long_words[index], long_words[index + 1]
            steps.append((b.box[0] - a.box[0]) / (starts[wb] - starts[wa]))
            index += 1
        index += 1
    if not steps:
        return len(seen), len(long_words), len(lines), set(), detail
    advance = sorted(steps)[len(steps) // 2]
    # The field's right edge: its ground runs on from its first text along
    # the row above it.
    left = min(r.box[0] for r in field)
    y = min(r.box[1] for r in field) - 1
    right = left
    while right < box[2] and picture.at(right, y) == ground:
        right += 1
    # Its text lies inside a frame and leaves room for the caret: a few
    # characters fewer than the ground holds.
    room = int((right - left) / advance)
    counts = {wrapped_line_count(text, chars) for chars in range(room - 3, room + 1)}
    detail += ", advance %.2f px, %d characters of ground" % (advance, room)
    return len(seen), len(long_words), len(lines), counts, detail


def small(box):
    return box is None or (box[2] - box[0] <= LIVE[0] and box[3] - box[1] <= LIVE[1])


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        # The window's last pixel inside its border: the border is the X
        # server's, and with the pointer parked on it a look the pointer
        # gave a control before stayed (the fold button after the save
        # dialog).
        corner = (d.page[2] - 1, d.page[3] - 1)

        def shown_after(act, seconds=PATIENCE):
            """The page area once it has redrawn after ACT (waited for: a
            loaded machine draws late), readings left ticking."""
            before = d.capture()
            act()
            d.move(*corner)
            return d.redrawn(before, seconds=seconds, box=d.page, live=LIVE)

        def press(x):
            return shown_after(lambda: d.click(x, 16))

        def escape():
            # Nothing may be open to close: a shorter bound.
            return shown_after(lambda: d.press("Escape"), 5)

        start = d.capture()
        items = top_bar_items(start)
        button = preset_button(start)
        check("top-bar pages and the preset button found", len(items) >= 2 and button, (items, button))
        if len(items) < 2 or not button:
            return 1
        a, b = items[0], items[-1]
        alone = press(b)
        session.screenshot("dialog-b-alone")
        page_a = press(a)
        dialog = press(button)
        session.screenshot("dialog-open")
        check("the preset dialog covers the page", not small(dialog.differs(page_a, d.page)))
        # The dialog's close button stands clear of the window's edge (the
        # page area ends inside the window's white border).
        right = d.page[2]
        ink = rightmost_ink(dialog, (right - 40, d.page[1], right, d.page[1] + 32))
        check("the dialog's close button keeps clear of the window's right edge",
              ink is not None and ink <= right - 4, ink)
        again = press(b)
        session.screenshot("dialog-b-pressed")
        # The page's rows, not its scroll bar: the pointer's corner lies on a
        # long page's bar, which lights up under it or not by when the page
        # came under the still pointer (12 px across).
        rows_box = (d.page[0], d.page[1], d.page[2] - 12, d.page[3])
        left = again.differs(alone, rows_box)
        # Without a scroll bar the values at the rows' right ends keep a
        # margin to the window's edge.
        for name, picture in (("A", page_a), ("B", alone)):
            if thumb(picture, d.page) is None:
                ink = rightmost_ink(picture, d.page)
                check("page %s's values keep clear of the window's right edge" % name,
                      ink is not None and ink <= right - 4, ink)
        check("a top-bar page pressed over the dialog shows that page", small(left), left)
        check("the dialog is gone", not small(again.differs(dialog, d.page)))

        # A preset's dialog before and after the save dialog was open, both
        # under the category "All" (the save dialog chooses it). The
        # browser's chosen category stands on the accent ground, "All"
        # first in its row; below that row come the order row and then the
        # presets.
        def chosen_category(texts):
            return next((r for r in texts if r.ground[0] > 200 and r.ground[2] < 80), None)

        def browser():
            """The preset browser, its button pressed when it does not stand
            already: an escape from a preset's dialog or from the save
            dialog goes back to it, and a press on the button then redraws
            nothing, so its wait would only run out its bound."""
            current = d.settle(seconds=PATIENCE, box=d.page, live=LIVE)
            if chosen_category(screen_text.text_runs(current, box=d.page)) is not None:
                return current
            return press(button)

        shown_over = {}

        def open_first_preset(close=True):
            """CLOSE: a dialog stands to be closed first. The browser it
            opened over is kept in shown_over."""
            if close:
                escape()
            listing = browser()
            texts = sorted(screen_text.text_runs(listing, box=d.page), key=lambda r: r.box[1])
            chosen = chosen_category(texts)
            if chosen is not None:
                everything = min((r for r in texts if r.box[1] < chosen.box[3] and
                                  r.box[3] > chosen.box[1]), key=lambda r: r.box[0]).box
                # A press on the category already chosen redraws nothing.
                if everything != chosen.box:
                    listing = shown_after(lambda: d.click((everything[0] + everything[2]) // 2,
                                                          (everything[1] + everything[3]) // 2))
                    texts = sorted(screen_text.text_runs(listing, box=d.page),
                                   key=lambda r: r.box[1])
            rows = []
            for r in texts:
                if chosen is None or r.box[1] < chosen.box[3]:
                    continue
                if not rows or r.box[1] >= rows[-1].box[3]:
                    rows.append(r)
            if len(rows) < 2:
                return None
            first = rows[1].box
            shown_over["listing"] = listing
            return shown_after(lambda: d.click((first[0] + first[2]) // 2,
                                               (first[1] + first[3]) // 2))

        # The dialog is gone (checked above): nothing to close first.
        before_save = open_first_preset(close=False)
        session.screenshot("dialog-preset")

        def check_description(where, picture, over, text):
            box = picture.differs(over, d.page) or d.page
            seen, words, lines, counts, detail = description_field(picture, box, text)
            check("%s: the Description shows all its %d words" % (where, words),
                  words > 0 and seen == words, "%d seen; %s" % (seen, detail))
            check("%s: the Description takes the lines its text needs at its width" % where,
                  lines in counts, "%s; needs %s" % (detail, sorted(counts)))

        check("the first preset's file found", len(FIRST_PRESET) == 1, FIRST_PRESET)
        if before_save is not None and len(FIRST_PRESET) == 1:
            check_description("a preset's dialog", before_save, shown_over["listing"],
                              preset_description(FIRST_PRESET[0]))
        escape()

        # The dialog that saves a new preset: its button is the rightmost
        # text of the browser's first row below its title (a sub-page bar
        # may stand above the title).
        listing = browser()
        runs = sorted(screen_text.text_runs(listing, box=d.page), key=lambda r: r.box[1])
        title = next((r for r in runs if r.box[0] <= d.page[0] + 8 and
                      r.box[1] > d.page[1] + 4), None)
        below = [r for r in runs if title is not None and r.box[1] >= title.box[3]]
        row = [r for r in below if r.box[1] < below[0].box[3]] if below else []
        check("the save button found", bool(row), row)
        if row:
            save = max(row, key=lambda r: r.box[0]).box
            saving = shown_after(lambda: d.click((save[0] + save[2]) // 2,
                                                 (save[1] + save[3]) // 2))
            session.screenshot("dialog-save")
            changed = saving.differs(listing, d.page)
            gap, runs = caption_gap(saving, changed or d.page)
            check("the Name caption stands clear of the name (6 px or more)",
                  gap is not None and gap >= 6, "%s px: %r" % (gap, runs))
            # A long Description typed there (a press right of its caption,
            # the fourth text at the dialog's left edge, starts the edit) is
            # shown whole once Return ends the edit.
            texts = sorted(screen_text.text_runs(saving, box=changed or d.page),
                           key=lambda r: (r.box[1], r.box[0]))
            edge = [r for r in texts if abs(r.box[0] - texts[0].box[0]) <= 3]
            check("the save dialog's Description caption found", len(edge) >= 4, edge)
            if len(edge) >= 4:
                caption = edge[3].box
                shown_after(lambda: d.click(caption[2] + 40, (caption[1] + caption[3]) // 2))
                d.type_text(TYPED_DESCRIPTION)
                typed = shown_after(lambda: d.press("Return"))
                session.screenshot("dialog-save-described")
                check_description("the save dialog", typed, listing, TYPED_DESCRIPTION)

        after_save = open_first_preset()
        session.screenshot("dialog-preset-after-save")
        check("a preset's dialog opened", before_save is not None and after_save is not None)
        if before_save is not None and after_save is not None:
            changed = before_save.differs(after_save, d.page)
            check("a preset's dialog shows the same after the save dialog was open",
                  changed is None, changed)

            # The wheel over the dialog: its rows move up, and after enough
            # turns stand still at its end.
            def turns(*notches):
                """The wheel turned over the dialog (button 5 down, 4 up)."""
                middle = ((d.page[0] + d.page[2]) // 2, (d.page[1] + d.page[3]) // 2)
                d.move(*middle)
                for number in notches:
                    d.click(*middle, number=number)
                    time.sleep(0.05)

            def wheel(count, up=0):
                """COUNT turns down then UP turns up; the dialog once redrawn
                (settled: the many turns of a long wheel land one by one)."""
                shown_after(lambda: turns(*([5] * count + [4] * up)))
                return d.settle(seconds=8, still=1.0, box=d.page, live=LIVE)

            # The dialog's lowest row on the page area's middle column: the
            # page area's ground lies below it.
            x = (d.page[0] + d.page[2]) // 2
            ground = after_save.at(x, d.page[3] - 2)
            bottom = next((y for y in range(d.page[3] - 1, d.page[1], -1)
                           if after_save.at(x, y) != ground), d.page[3])
            turned = wheel(3)
            check("the wheel scrolls a preset's dialog", turned.differs(after_save, d.page)
                  is not None)
            # Forty turns down reach the end, however near it the three
            # above left the dialog (a dialog already there redraws nothing
            # for them: one turn up after them, taken in turn, redraws it
            # once they have landed); one turn down then stands at the end.
            one_up = wheel(40, 1)
            end = wheel(1)
            session.screenshot("dialog-preset-end")
            # At the end three turns down move nothing: one turn up after
            # them gives the dialog one turn up from its end again.
            check("the dialog's end is reached", wheel(3, 1).differs(one_up, d.page) is None)
            # Its rows scroll inside it: the dialog stays where it stood and
            # the page behind it does not come into view below it (the page
            # area's own scroll bar, at its right edge, left out).
            below = (d.page[0], min(bottom + 3, d.page[3]), d.page[2] - 16, d.page[3])
            moved = end.differs(after_save, below)
            check("the dialog scrolls within itself (nothing moves below it)", moved is None,
                  "below y %d: %s" % (bottom, moved))

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
