#!/usr/bin/env python3
""""Find setting" in the navigation side bar of the running program's window.

search_test.py QUILLON: the program on a first start under a private Xvfb.
The search box below the side bar's meters is used as an operator uses it:
- the find key (Control+F) puts the caret into its entry, and "ratio" typed
  there shows, legible, in the side bar;
- Return searches: the top bar's item whose name holds the text
  (Configuration) is marked;
- Escape clears the search: the text goes and the top bar is as before;
- with the search empty, a click where the text stood and typing show the
  text again: the empty entry keeps the room the search button leaves (a
  button stretched over the whole box took that click and did nothing).
The pictures go to QL_GUI_SHOTS when it is set.
"""

import sys
import time

import program_session
import screen_text
import xdriver

TYPED = "ratio"
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 30.0


def new_runs(picture, before, box):
    """The text runs of PICTURE inside BOX that BEFORE does not show."""
    old = {r.box for r in screen_text.text_runs(before, box=box)}
    return [r for r in screen_text.text_runs(picture, box=box) if r.box not in old]


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        top_bar = (0, 0, d.width, 34)
        # The side bar left of the page area; its meters move, so texts are
        # compared, not pixels.
        side = (0, 34, d.page[0], d.height)
        check("the side bar is shown beside the page", side[2] > 100, side)
        bar_before = d.settle(seconds=10, box=top_bar)
        before = d.capture()
        session.screenshot("search-start")

        d.press("Control_L", "f")
        time.sleep(0.5)
        d.type_text(TYPED)

        # The side bar's small readouts (the CPU figures, redrawn each second)
        # can come out as new runs too; the typed text is in the entry's
        # larger face.
        def typed_runs(picture):
            return [r for r in new_runs(picture, before, side)
                    if r.box[2] - r.box[0] >= 6 * len(TYPED) and r.box[3] - r.box[1] >= 14]

        # Waited for: a loaded machine draws the typed text late, a letter
        # at a time; read once two pictures running show the same.
        last = [None]

        def typed_whole():
            picture = d.capture()
            now = [r.box for r in typed_runs(picture)]
            before_now, last[0] = last[0], now
            return picture if now and now == before_now else None

        typed = xdriver.wait_for(typed_whole, PATIENCE, pause=0.3) or d.capture()
        session.screenshot("search-typed")
        shown = typed_runs(typed)
        check("the typed text shows in the side bar", len(shown) == 1,
              "new runs %r" % new_runs(typed, before, side))
        if shown:
            check("the typed text is legible", shown[0].contrast >= 4.5, shown[0])

        d.press("Return")
        marked = xdriver.wait_for(lambda: d.capture().differs(bar_before, box=top_bar), PATIENCE)
        session.screenshot("search-marked")
        check("Return marks the matching top-bar item", bool(marked))

        d.press("Escape")

        def cleared_all():
            """The picture once the marks and the typed text are gone."""
            picture = d.capture()
            return picture if picture.differs(bar_before, box=top_bar) is None and not any(
                r.box == shown[0].box for r in screen_text.text_runs(picture, box=side)) else None

        cleared = (xdriver.wait_for(cleared_all, PATIENCE, pause=0.2) if shown else None) or \
            d.capture()
        check("Escape clears the marks", cleared.differs(bar_before, box=top_bar) is None,
              cleared.differs(bar_before, box=top_bar))
        check("Escape clears the typed text",
              not any(r.box == shown[0].box for r in screen_text.text_runs(cleared, box=side))
              if shown else False)

        if shown:
            x0, y0, _, y1 = shown[0].box
            d.click(x0 + 4, (y0 + y1) // 2)
            time.sleep(0.5)
            d.type_text(TYPED)

            def typed_shown():
                runs = new_runs(d.capture(), cleared, side)
                return any(r.box[2] - r.box[0] >= 6 * len(TYPED) and r.box[3] - r.box[1] >= 14
                           for r in runs)

            xdriver.wait_for(typed_shown, 15, pause=0.2)
            runs = new_runs(d.capture(), cleared, side)
            check("a click on the empty entry and typing show the text again",
                  any(r.box[2] - r.box[0] >= 6 * len(TYPED) and r.box[3] - r.box[1] >= 14
                      for r in runs), runs)
            d.press("Escape")

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
