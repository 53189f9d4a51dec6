#!/usr/bin/env python3
"""A list whose length the operator changes, edited in the window with the
pointer (a private Xvfb, XTest), its length read from "/json".

lists_test.py QUILLON: a structure file of one page holding the time
schedule's list group (12 rows of four controls, "Scheduler items shown"
1 to 12, one row on a first start):
- "Add item" adds a row: the count goes up by one and the row shows, the
  button moving down by one row;
- the new row's remove button takes it away again;
- the one row left has no working remove button (the list keeps one);
- pressed on, "Add item" fills the list to its maximum of 12 rows, the
  last row's controls standing on one line across the columns, and stops
  there (a press more, then the last row's removal, leave 11).
"""

import sys

import program_session
import screen_text
import xdriver

LIST = 8140  # "Scheduler items shown": 1 to 12 rows
ROW_CONTROLS = (21500, 21550, 21600, 21650)  # time, file, test, active; + row
MAXIMUM = 12
# How long the window may take to take a press and show its change.
PATIENCE = 30.0
PAGE = 23044


def structure():
    rows = [{"widgets": [{"widget": [first + i, -1]} for first in ROW_CONTROLS]}
            for i in range(MAXIMUM)]
    return {"pages": [{"page": [PAGE, -1], "url": "/", "navigationOptions": [{"isHomepage": True}],
                       "pageContents": [{"section": [-1, -1], "sectionContents": [
                           {"listGroup": [LIST, -1], "name": "Time schedule",
                            "listGroupWidgets": rows}]}]}]}


def count(d):
    return d.value(LIST)


def add_button(picture, d):
    """The centre of the lowest text run of the page: the add button's
    caption, under the rows."""
    runs = screen_text.text_runs(picture, box=(d.page[0], 40, d.page[2], d.height))
    low = max(runs, key=lambda r: r.box[1]) if runs else None
    return ((low.box[0] + low.box[2]) // 2, (low.box[1] + low.box[3]) // 2) if low else None


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure())
        start = d.settle(box=d.page)
        session.screenshot("lists-start")
        check("one row on a first start", count(d) == "1", count(d))
        add = add_button(start, d)
        check("the add button found", add is not None)
        if add is None:
            return 1

        # Add: one more row, the button one row further down.
        d.click(*add)
        d.move(*corner)
        grown = xdriver.wait_for(lambda: count(d) == "2", 10)
        check("Add item adds a row", bool(grown), count(d))
        two = d.redrawn(start, seconds=PATIENCE, box=d.page)
        session.screenshot("lists-two")
        moved = add_button(two, d)
        pitch = moved[1] - add[1] if moved else 0
        check("the new row shows above the add button", moved is not None and 16 <= pitch <= 60,
              "the button moved %d px" % pitch)
        if not grown or not moved:
            return 1

        # The new row's remove button: at the left of its row, under the
        # first row's.
        runs = screen_text.text_runs(start, box=(d.page[0], 40, d.page[2], add[1] - 10))
        first_row_y = max((r.box[1] + r.box[3]) // 2 for r in runs)
        columns = sorted(r.box[0] for r in runs if abs((r.box[1] + r.box[3]) // 2 - first_row_y) < 8)
        first_entry = columns[0]
        remove_x = (d.page[0] + first_entry) // 2
        d.click(remove_x, first_row_y + pitch)
        d.move(*corner)
        shrunk = xdriver.wait_for(lambda: count(d) == "1", 10)
        check("the new row's remove button takes it away", bool(shrunk), count(d))
        back = d.redrawn(two, seconds=PATIENCE, box=d.page)
        again = add_button(back, d)
        check("the add button back in its place", again is not None and abs(again[1] - add[1]) <= 2,
              again)
        # The window takes its pointer's events in turn: once the add
        # button's press after it has landed, so has the press where the
        # last row's remove button would be. Had it removed the row, the
        # add would bring the count back to one, not to two.
        d.click(remove_x, first_row_y)
        d.click(*again)
        d.move(*corner)
        xdriver.wait_for(lambda: count(d) != "1", PATIENCE)
        check("the last row left has no working remove button", count(d) == "2", count(d))

        # Pressed on: the list stops at its maximum.
        picture = d.redrawn(back, seconds=PATIENCE, box=d.page)
        for n in range(int(count(d)) + 1, MAXIMUM + 1):
            where = add_button(picture, d)
            if where is None:
                break
            d.click(*where)
            d.move(*corner)
            xdriver.wait_for(lambda: count(d) == str(n), PATIENCE)
            picture = d.redrawn(picture, seconds=PATIENCE, box=d.page)
        full = session.screenshot("lists-full")
        check("Add item fills the list to its %d rows" % MAXIMUM, count(d) == str(MAXIMUM),
              count(d))
        # Each column holds one control of every row: the last row's
        # controls stand on one line (a switch is taller than a text entry;
        # rows as tall as their own controls drifted apart, 8 px a row).
        lows = []
        rows_runs = screen_text.text_runs(full, box=(d.page[0], first_row_y - 20, d.page[2],
                                                     d.height))
        for x in columns:
            ys = [(r.box[1] + r.box[3]) // 2 for r in rows_runs if abs(r.box[0] - x) <= 8]
            if ys:
                lows.append(max(ys))
        check("the last row's controls line up across the %d columns" % len(columns),
              len(lows) == len(columns) and max(lows) - min(lows) <= 3, lows)
        # One press more on Add item, then the last row's remove button: once
        # that has landed, so has the add before it. Had it added a row, the
        # removal would leave the maximum, not one under it.
        where = add_button(full, d)
        if check("the add button and the last row found at the maximum", bool(where and lows)):
            d.click(*where)
            d.click(remove_x, max(lows))
            d.move(*corner)
            xdriver.wait_for(lambda: count(d) != str(MAXIMUM), PATIENCE)
            check("Add item stops at the maximum of %d rows" % MAXIMUM,
                  count(d) == str(MAXIMUM - 1), count(d))
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
