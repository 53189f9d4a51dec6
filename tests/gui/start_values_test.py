#!/usr/bin/env python3
"""Frequency settings start where their stages can work.

start_values_test.py QUILLON: the program on a first start (no settings
file) under a private Xvfb. Each cut-off, band edge and crossover below is
read through "/json": it lies inside its range and is the value a broadcast
engineer meets when ticking the stage on (never 0 Hz, where a low-pass
would silence the programme and a band would hold nothing).
"""

import sys
import time

import program_session

# id, name, lowest and highest value the setting's range allows, expected
# start value (Hz).
FREQUENCIES = [
    (2861, "FM lowpass filter", 0, 16400, 15000),
    (2863, "AM lowpass filter", 0, 15000, 10000),
]

FACTORS = []


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        time.sleep(1)
        for item, name, low, high, expected, unit in \
                [f + (" Hz",) for f in FREQUENCIES] + [f + ("",) for f in FACTORS]:
            text = d.value(item)
            try:
                value = float(text)
            except (TypeError, ValueError):
                value = None
            good = value is not None and low < value <= high and abs(value - expected) < 0.5
            check("%s starts at %g%s" % (name, expected, unit), good, "read %r" % (text,))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
