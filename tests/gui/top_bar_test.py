#!/usr/bin/env python3
"""Every name on the top bar reads whole on a narrow screen.

top_bar_test.py QUILLON: a first start on a screen of the window's default
size, then on 1024x768 and 1000x700 screens. On the narrow ones the
preset's button gives way (its name may end in "..."), while every page
name and the Bypass switch's caption stay whole: no run of text left of
the preset's button holds an ellipsis, the page names take at least 80 %
of the width they take on the wide screen (a size smaller at most, never
cut), and the Bypass caption lies inside the window as wide as on the
wide screen.
"""

import sys

import program_session
import screen_text
import xdriver

SCREENS = ((1424, 872), (1024, 768), (1000, 700))


def bar_runs(program, check, name):
    """The top bar's text runs, left to right: the page names, then the
    preset's button, then the Bypass caption."""
    d = program_session.start_settled(program, check, name)
    if d is None:
        return None, None
    program_session.quiet_warnings_now(d)
    bar = (0, 0, d.width, 34)

    def read():
        # A bar that stands still is not yet a bar drawn: a loaded machine
        # may show the window's ground there a while before its first
        # picture of the bar, so the read waits for the names, the preset
        # and the caption.
        picture = d.settle(box=bar)
        runs = sorted(screen_text.text_runs(picture, box=bar), key=lambda r: r.box[0])
        return (picture, runs) if len(runs) >= 3 else None

    picture, runs = xdriver.wait_for(read, 60, pause=0.2) or (None, None)
    code = program.stop()
    check("%s: program stopped cleanly" % name, code == 0, code)
    return picture, runs


def main():
    check = program_session.Checks()
    wide = None
    for width, height in SCREENS:
        name = "%dx%d" % (width, height)
        with program_session.Session(sys.argv[1], width, height) as session:
            picture, runs = bar_runs(session.program, check, name)
        if picture is None or runs is None or len(runs) < 3:
            check("%s: the bar's names, preset and Bypass found" % name, False, runs)
            continue
        names, bypass = runs[:-2], runs[-1]
        widths = (sum(r.box[2] - r.box[0] for r in names), bypass.box[2] - bypass.box[0])
        cut = [r for r in names + [bypass] if screen_text.ellipsis_in(picture, r)]
        check("%s: no page name and not Bypass cut with an ellipsis" % name, not cut, cut)
        check("%s: the Bypass caption inside the window" % name,
              bypass.box[2] <= width - 2, bypass)
        if wide is None:
            wide = widths
            continue
        check("%s: the page names whole (%d px against %d px wide)" % (name, widths[0], wide[0]),
              widths[0] >= 0.8 * wide[0], names)
        check("%s: the Bypass caption as wide as on the wide screen" % name,
              abs(widths[1] - wide[1]) <= 2, "%d px against %d px" % (widths[1], wide[1]))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
