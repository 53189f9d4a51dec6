#!/usr/bin/env python3
"""Settings start where their stages and views can work.

start_values_test.py QUILLON: the program on a first start (no settings
file) under a private Xvfb. Each cut-off, band edge and crossover below is
read through "/json": it lies inside its range and is the value a broadcast
engineer meets when ticking the stage on (never 0 Hz, where a low-pass
would silence the programme and a band would hold nothing). The browser's
size items start as the window's own sizes, inside their ranges (never 0
pt text or 0 blocks in a row). With no input card the input buffer meter
shows the absent state: a full bar in the alarm colour beside the card's
"Sound card not detected".
"""

import sys

import program_session
import xdriver

# id, name, lowest and highest value the setting's range allows, expected
# start value (Hz).
FREQUENCIES = [
    (2861, "FM lowpass filter", 0, 16400, 15000),
    (2863, "AM lowpass filter", 0, 15000, 10000),
]

FACTORS = []

# The browser's sizes: id, name, range, start (the window's text sizes,
# margin and spacing; 6 blocks in a row is "Unlimited").
WEB_SIZES = [
    (9137, "Font pt Tiny (web)", 6, 30, 6),
    (9138, "Font pt Medium (web)", 6, 30, 10),
    (9139, "Font pt Normal (web)", 6, 30, 12),
    (9140, "Font pt Header (web)", 6, 30, 14),
    (9141, "Font pt TopBar (web)", 6, 30, 12),
    (9142, "Spacing (web)", 1, 10, 7),
    (9143, "Max blocks per line (web)", 1, 6, 6),
]

INPUT_BUFFER = 20281  # "Input buffer usage"
ALARM_COLOUR = 1  # red in the meter palette


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        for item, name, low, high, expected, unit in \
                [f + (" Hz",) for f in FREQUENCIES] + [f + ("",) for f in FACTORS]:
            text = d.value(item)
            try:
                value = float(text)
            except (TypeError, ValueError):
                value = None
            good = value is not None and low < value <= high and abs(value - expected) < 0.5
            check("%s starts at %g%s" % (name, expected, unit), good, "read %r" % (text,))
        for item, name, low, high, expected in WEB_SIZES:
            text = d.value(item)
            try:
                value = float(text)
            except (TypeError, ValueError):
                value = None
            good = value is not None and low <= value <= high and abs(value - expected) < 1e-3
            check("%s starts at %g" % (name, expected), good, "read %r" % (text,))
        # No card answers the input's selection: the target is absent, which
        # its meter shows as a full bar in the alarm colour with the card's
        # text, not as a reading of the clock that paces the input meanwhile.
        # Waited for: the device layer finds the card missing in its own time.
        def missing():
            meter = d.request({str(INPUT_BUFFER): {}}).get(str(INPUT_BUFFER), {})
            return meter if isinstance(meter, dict) and \
                meter.get("error") == "Sound card not detected" else None

        meter = xdriver.wait_for(missing, 30, pause=0.3) or \
            d.request({str(INPUT_BUFFER): {}}).get(str(INPUT_BUFFER), {})
        shown = isinstance(meter, dict) and meter.get("error") == "Sound card not detected"
        check("input buffer meter names the missing card", shown, "read %r" % (meter,))
        if shown:
            full = abs(float(meter.get("main", "0")) - 1.0) < 1e-6
            check("input buffer meter full in the alarm colour",
                  full and int(meter.get("color", "-1")) == ALARM_COLOUR, "read %r" % (meter,))
        session.screenshot("start-values-no-input-card")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
