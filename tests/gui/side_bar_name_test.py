#!/usr/bin/env python3
"""With FM on, the side bar shows the programme name the RDS encoder sends,
and a press on it opens the FM transmitter page.

side_bar_name_test.py QUILLON: a first start (the overview, the side bar
left of it) under a private Xvfb. FM is switched on through "/json"; the
encoder sends its name ("QUILLON", blank-filled to eight characters).
Checks, from screenshots:

- with FM off the side bar's first status caption stands right under the
  navigation toggle; with FM on a row comes between them, and that row is
  drawn: ink in it, legible against the bar;
- the row's ink falls into as many character cells as the name on air
  has characters other than blanks ("QUILLON": 7), and a name set through
  "/json" with a blank inside ("QL 93") gives 4 cells with the widest gap
  where the blank stands (the face's blank is narrower than a letter): the
  row shows the name on air, not a stand-in;
- a press on the name opens the FM transmitter page ("Last visited page");
- with the encoder off the row goes and the captions stand where they
  stood with FM off (no empty row left behind).
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys

import program_session
import screen_text
import xdriver
from side_bar_test import keep

FM_ENABLED, RDS_ENCODER, PS = 109, 114, 9984
LAST_PAGE = 527
FM_TRANSMITTER_PAGE = 24586  # "/signal/fm_transmitter"
# Ink brighter than this on the bar's dark ground counts as drawn.
LIT = 100


def bar_runs(picture, edge):
    return sorted(screen_text.text_runs(picture, box=(0, xdriver.TOP_BAR, edge - 1,
                                                      picture.height // 2)),
                  key=lambda r: r.box[1])


def first_caption(picture, edge, below):
    """The box of the first text run of the side bar under y BELOW."""
    return min((r.box for r in bar_runs(picture, edge) if r.box[1] > below),
               key=lambda b: b[1], default=None)


def caption_top(picture, edge, below, like):
    """The top of the first run under y BELOW of the size of the box LIKE
    (the first status caption, wherever it moved)."""
    size = (like[2] - like[0], like[3] - like[1])
    tops = [r.box[1] for r in bar_runs(picture, edge) if r.box[1] > below and
            abs(r.box[2] - r.box[0] - size[0]) <= 1 and abs(r.box[3] - r.box[1] - size[1]) <= 1]
    return min(tops, default=None)


def toggle_bottom(picture, edge):
    """The bottom of the navigation toggle's caption, the bar's first text."""
    runs = bar_runs(picture, edge)
    return runs[0].box[3] if runs else None


def below_button(picture, y, x1):
    """The first row from Y down that is not the toggle button's: the
    button's ground and frame are lit all across the bar."""
    while y < picture.height and min(max(picture.at(x, y)) for x in range(1, x1)) > 30:
        y += 1
    return y


def ink_cells(picture, box):
    """The runs of lit columns in BOX, left to right: (first, last + 1). The
    LCD face draws each letter as segments; a column left dark inside a
    letter (between a diagonal's two halves) joins it, the letters stand
    two columns apart or more."""
    x0, y0, x1, y1 = box
    lit = [any(max(picture.at(x, y)) > LIT for y in range(y0, y1)) for x in range(x0, x1)]
    cells = []
    for i, on in enumerate(lit):
        if not on:
            continue
        if cells and x0 + i - cells[-1][1] <= 1:
            cells[-1] = (cells[-1][0], x0 + i + 1)
        else:
            cells.append((x0 + i, x0 + i + 1))
    return cells


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        corner = (d.width - 1, d.height - 1)
        d.move(*corner)

        def value(number):
            return xdriver.request_value(d, number)

        d.request({str(FM_ENABLED): {"new_value": "0"}})
        xdriver.wait_for(lambda: value(FM_ENABLED) == "0", 20)
        off = d.settle(seconds=10, box=d.page)
        edge = xdriver.page_area(off)[0]
        check("the side bar stands at the window's left", 100 < edge < d.width // 2, edge)
        toggle = toggle_bottom(off, edge)
        caption = first_caption(off, edge, toggle) if toggle is not None else None
        keep(off, "side-bar-name-fm-off")
        print("     FM off: toggle ends at y %s, first caption %s" % (toggle, caption))
        check("the toggle and the first status caption found",
              toggle is not None and caption is not None)
        if toggle is None or caption is None:
            return 1
        caption_off = caption[1]

        def caption_now(picture):
            return caption_top(picture, edge, toggle + 2, caption)

        def name_row(name_cells, what):
            """Waits for the row under the toggle to show NAME_CELLS cells of
            ink; its picture, its band and its cells."""
            found = {}

            def shown():
                picture = d.capture()
                top = caption_now(picture)
                if top is None or top <= caption_off:
                    return False
                # From the column after the window's border.
                band = (1, below_button(picture, toggle, edge - 4), edge - 4, top - 1)
                cells = ink_cells(picture, band)
                found.update(picture=picture, band=band, cells=cells)
                return len(cells) == name_cells

            xdriver.wait_for(shown, 30, pause=0.2)
            if found:
                keep(found["picture"], "side-bar-name-" + what)
            return found.get("picture"), found.get("band"), found.get("cells", [])

        d.request({str(FM_ENABLED): {"new_value": "1"}})
        check("FM is on", xdriver.wait_for(lambda: value(FM_ENABLED) == "1", 20) is not None)
        picture, band, cells = name_row(7, "quillon")
        print("     FM on: name row %s, ink cells %s" % (band, cells))
        check("a row of the programme name stands under the toggle", band is not None, band)
        check("its ink falls in 7 cells, one per letter of \"QUILLON\"", len(cells) == 7, cells)
        if band is not None:
            # Read with a margin of ground round the row: the reader finds
            # the ground by its long runs.
            runs = [r for r in screen_text.text_runs(picture, box=(0, toggle, edge - 1, band[3] + 8))
                    if r.box[1] >= band[1] and r.box[3] <= band[3] + 1]
            check("the name is legible", runs and all(r.contrast >= 4.5 for r in runs), runs)

        d.request({str(PS): {"new_value": "QL 93"}})
        check("the name is set", xdriver.wait_for(lambda: value(PS) == "QL 93", 20) is not None,
              value(PS))
        picture, band, cells = name_row(4, "ql93")
        print("     name \"QL 93\": ink cells %s" % cells)
        check("\"QL 93\" gives 4 cells", len(cells) == 4, cells)
        if len(cells) == 4:
            gaps = [b[0] - a[1] for a, b in zip(cells, cells[1:])]
            check("the widest gap stands where the blank is",
                  gaps[1] >= max(gaps[0], gaps[2]) + 2, gaps)

        d.request({str(RDS_ENCODER): {"new_value": "0"}})
        check("the encoder is off", xdriver.wait_for(lambda: value(RDS_ENCODER) == "0", 20)
              is not None)
        gone = xdriver.wait_for(
            lambda: caption_now(d.capture()) == caption_off, 20, pause=0.2)
        keep(d.capture(), "side-bar-name-encoder-off")
        check("with the encoder off the row goes: the captions stand where they stood",
              gone is not None, caption_now(d.capture()))
        # On again: the name comes back, and is pressed.
        d.request({str(RDS_ENCODER): {"new_value": "1"}})
        picture, band, cells = name_row(4, "again")
        check("with the encoder on again the name is back", len(cells) == 4, cells)
        if band is not None:
            x = (cells[0][0] + cells[-1][1]) // 2 if cells else edge // 2
            d.click(x, (band[1] + band[3]) // 2)
            d.move(*corner)
            opened = xdriver.wait_for(lambda: value(LAST_PAGE) == str(FM_TRANSMITTER_PAGE), 20)
            check("a press on the name opens the FM transmitter page", opened is not None,
                  value(LAST_PAGE))

        check("the program runs on", program.running())
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
