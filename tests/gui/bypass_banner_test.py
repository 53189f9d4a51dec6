#!/usr/bin/env python3
"""An engaged Bypass cannot be missed in the window.

bypass_banner_test.py QUILLON: a first start; "Bypass Quillon" switched on
through "/json", as the browser switches it: a red band runs across the
window's whole width above the top bar, whatever page is open (it stands
over the page area's column, not in a page). Switched off, the band goes
and the window's top is as it was before.
"""

import sys

import program_session
import xdriver

BYPASS = "237"  # PARAM_Bypass
RED = (0xC0, 0x00, 0x00)


def red_rows(screen):
    """The rows near the top that are red over nearly the whole width."""
    rows = []
    for y in range(min(80, screen.height)):
        row = screen.row(y, 0, screen.width)
        red = sum(1 for p in row if abs(p[0] - RED[0]) < 24 and p[1] < 40 and p[2] < 40)
        if red > screen.width * 0.6:
            rows.append(y)
    return rows


def main():
    check = program_session.Checks()
    name = "bypass band"
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d = program_session.start_settled(program, check, name)
        if d is None:
            return 1
        program_session.quiet_warnings_now(d)
        before = d.capture()
        check("%s: no band while the bypass is off" % name, not red_rows(before))
        d.request({BYPASS: {"new_value": "1"}})
        check("%s: the bypass on through /json" % name, str(d.value(BYPASS)) == "1",
              d.value(BYPASS))
        rows = xdriver.wait_for(lambda: red_rows(d.capture()), 20, pause=0.2)
        session.screenshot("bypass-on")
        check("%s: a red band across the window's top" % name,
              rows is not None and len(rows) >= 12 and rows[0] <= 2, rows)
        d.request({BYPASS: {"new_value": "0"}})
        gone = xdriver.wait_for(lambda: not red_rows(d.capture()), 20, pause=0.2)
        session.screenshot("bypass-off")
        check("%s: the band goes with the bypass" % name, gone)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
