#!/usr/bin/env python3
"""A long RadioText leaves the page's layout where it was, and the entry
says what goes on air.

radiotext_test.py QUILLON: the program under a private Xvfb on a structure
page holding the RDS PS text, RadioText's switch and the RadioText entry
(last, so whatever is drawn below its row belongs to it). Checks, from
screenshots:

- at 1024 x 768, below the RadioText entry's row stands a note of legible
  text on more than one line, whole (no "...") and inside the page (what the encoder sends:
  each line an item, 64 characters at a time, about 10 s each);
- a 350-character RadioText set through "/json" shows in the entry, and
  the side bar's drawn width and the page's row captions stay where they
  stood with the short text (an entry asking for its whole text's width
  squeezed the side bar and pushed the captions off);
- the note stays where it stood too.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys

import program_session
import screen_text
import xdriver
from side_bar_test import keep

PAGE = 23044
PS, RT_ON, RADIOTEXT = 9984, 125, 9985
LONG_TEXT = ("Quillon morning show with the news at the top of every hour, traffic and weather "
             "every twenty minutes, and the best music in between. ") * 3
LONG_TEXT = LONG_TEXT[:350]


def page_runs(picture, edge):
    return screen_text.text_runs(picture, box=(edge, xdriver.TOP_BAR + 4, picture.width - 4,
                                               picture.height - 4))


def captions_x(runs):
    """The left end of the page's text: its captions' column."""
    return min((r.box[0] for r in runs), default=None)


def note_lines(runs, below):
    """The text runs below y BELOW, top to bottom, grouped into lines."""
    lines = []
    for r in sorted((r for r in runs if r.box[1] >= below), key=lambda r: r.box[1]):
        if lines and r.box[1] < lines[-1][-1].box[3]:
            lines[-1].append(r)
        else:
            lines.append([r])
    return lines


def main():
    check = program_session.Checks()
    # The smallest screen the window is laid out for: the note wraps there.
    with program_session.Session(sys.argv[1], width=1024, height=768) as session:
        program = session.program
        d, _ = session.start_on_structure(
            check, {"pages": [program_session.structure_page(PAGE, "/", [PS, RT_ON, RADIOTEXT],
                                                             home=True)]})
        before = d.settle(seconds=20, box=d.page)
        d.request({str(RADIOTEXT): {"new_value": "Quillon"}})
        check("the short RadioText is set",
              xdriver.wait_for(lambda: xdriver.request_value(d, RADIOTEXT) == "Quillon", 20)
              is not None, xdriver.request_value(d, RADIOTEXT))
        # The page once it shows the short text (a loaded machine draws late).
        short = d.redrawn(before, seconds=30, box=d.page)
        edge = xdriver.page_area(short)[0]
        check("the side bar stands at the window's left", 100 < edge < d.width // 2, edge)
        short_runs = page_runs(short, edge)
        left = captions_x(short_runs)
        keep(short, "radiotext-short")

        d.request({str(RADIOTEXT): {"new_value": LONG_TEXT}})
        check("the long RadioText is set",
              xdriver.wait_for(lambda: xdriver.request_value(d, RADIOTEXT) == LONG_TEXT, 20)
              is not None, len(xdriver.request_value(d, RADIOTEXT) or ""))
        # The entry's row redrawn with the long text: where it stands.
        changed = xdriver.wait_for(lambda: d.capture().differs(short, box=(edge, xdriver.TOP_BAR,
                                                                          d.width, d.height)), 20)
        long = d.settle(seconds=20, box=(0, xdriver.TOP_BAR, d.width, d.height), live=(edge, d.height))
        keep(long, "radiotext-long")
        check("the entry shows the long text", changed is not None)
        long_edge = xdriver.page_area(long)[0]
        long_runs = page_runs(long, long_edge)
        print("     side bar edge %d -> %d, captions at x %s -> %s" % (
            edge, long_edge, left, captions_x(long_runs)))
        check("the side bar's width stayed", long_edge == edge, (edge, long_edge))
        check("the page's captions stayed", captions_x(long_runs) == left,
              (left, captions_x(long_runs)))

        # The entry's row: the runs the long text changed; the note below it.
        row_bottom = max((r.box[3] for r in long_runs
                          if changed and r.box[1] < changed[3] and r.box[3] > changed[1]),
                         default=None)
        check("the entry's row found", row_bottom is not None, changed)
        if row_bottom is not None:
            lines = note_lines(long_runs, row_bottom + 1)
            print("     note lines below y %d: %s" % (row_bottom, [
                (min(r.box[0] for r in g), g[0].box[1], max(r.box[2] for r in g)) for g in lines]))
            check("a note of more than one line stands under the RadioText entry", len(lines) >= 2,
                  lines)
            right = xdriver.page_area(long)[2]
            check("its lines end inside the page",
                  all(max(r.box[2] for r in g) <= right - 2 for g in lines), (right, lines))
            runs = [r for g in lines for r in g]
            check("its lines are legible", runs and all(r.contrast >= 4.5 for r in runs), runs)
            check("its lines are whole (no \"...\")",
                  not any(screen_text.ellipsis_in(long, r) for r in runs))
            check("its lines start at the captions' column",
                  all(min(r.box[0] for r in g) - left <= 2 for g in lines),
                  (left, [min(r.box[0] for r in g) for g in lines]))
            short_lines = note_lines(short_runs, row_bottom + 1)
            check("the note stood in the same place with the short text",
                  [[r.box for r in g] for g in short_lines] == [[r.box for r in g] for g in lines],
                  (short_lines, lines))
        check("the program runs on", program.running())
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
