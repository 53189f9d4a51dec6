#!/usr/bin/env python3
"""A level meter's bar against the level of the tone that feeds it.

meters_test.py QUILLON: the program under a private Xvfb, its FFmpeg input
reading a 1 kHz tone whose peak steps down (-1, -6, then -12 dBFS, 12 s
each; at 48 kHz the sine's samples reach its peak exactly), and a structure
file whose only page holds the input level meter. Its scale is a dB scale of
30 dB (the meter's definition: 30 to -30, ticks 6 and 1): a peak of p dBFS
fills 1 + p / 30 of the bar. The bar's pixel extent and the filled length
are measured on the screenshot; the length must match the level within
2 px at each step.
"""

import math
import os
import subprocess
import sys
import time

import program_session

INPUT_METER = 20300  # OUTPUT_LEVEL_INPUT, "IN "
RANGE_DB = 30.0
STEPS_DB = [-1.0, -6.0, -12.0]
STEP_SECONDS = 12
TOLERANCE_PX = 2


def make_tone(path):
    """Each step a sine of exactly that peak (aevalsrc: amplitude given, not
    the sine source's own 1/8), in both channels."""
    parts = []
    for i, level in enumerate(STEPS_DB):
        a = 10.0 ** (level / 20.0)
        parts.append("aevalsrc=%.9f*sin(2*PI*1000*t)|%.9f*sin(2*PI*1000*t):s=48000:d=%d[a%d]" %
                     (a, a, STEP_SECONDS, i))
    graph = ";".join(parts) + ";" + "".join("[a%d]" % i for i in range(len(parts))) + \
        "concat=n=%d:v=0:a=1" % len(parts)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-filter_complex", graph, "-c:a",
                    "pcm_s16le", path], check=True)


def bar_geometry(picture, y0=34, y1=200):
    """The meter's bar: the rows of its fill colour and the row of its
    scale line (one grey across the bar). Returns (line_y, x0, x1,
    fill_rows) or None."""
    line = None
    for y in range(y0, y1):
        row = picture.pixels[y * picture.width:(y + 1) * picture.width]
        grey = [x for x, p in enumerate(row) if p == (81, 81, 81)]
        if len(grey) > picture.width // 2:
            line = (y, grey[0], grey[-1] + 1)
            break
    return line


def fill_length(picture, line):
    """The longest fill from the bar's start on the rows next to the line:
    the last pixel of the bar's own colour (ticks cross the fill)."""
    y, x0, x1 = line
    best = 0
    for dy in (-3, -2, 2, 3):
        row = picture.pixels[(y + dy) * picture.width:(y + dy + 1) * picture.width]
        colour = row[x0]
        if colour == (0, 0, 0) or max(colour) < 60:
            continue
        last = max((x for x in range(x0, x1) if row[x] == colour), default=x0 - 1)
        best = max(best, last + 1 - x0)
    return best


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        tone = os.path.join(session.work, "tone.wav")
        make_tone(tone)
        program_session.configure_ffmpeg_input(program, tone)
        program_session.write_start_page(program, [INPUT_METER])
        check("program started", program.start())
        d = program.driver
        d.move(d.width - 1, d.height - 1)

        # The tone starts once the input opens: wait for the first fill.
        line, first = None, None
        end = time.monotonic() + 40
        while time.monotonic() < end:
            picture = d.capture()
            line = line or bar_geometry(picture)
            if line and fill_length(picture, line) > 0:
                first = time.monotonic()
                break
            time.sleep(0.1)
        check("the meter's bar found", line is not None)
        check("the tone reaches the meter", first is not None)
        if line is None or first is None:
            return 1
        extent = line[2] - line[1]
        print("     bar from x %d to %d: %d px" % (line[1], line[2], extent))
        for k, level in enumerate(STEPS_DB):
            # Half way through each step of the tone as the program has taken
            # it (a loaded machine starts and feeds the input late, so the
            # clock says little): well past the hold's fall from the step
            # before, well before the next.
            reached = program_session.programme_fed(program, k * STEP_SECONDS + STEP_SECONDS / 2)
            check("the tone's step %d reaches the program" % k, reached,
                  "%.1f s of the input taken; the program's last words:\n%s" %
                  (program_session.fed_seconds(program),
                   "\n".join(program.output().splitlines()[-15:])))
            picture = session.screenshot("meter-%+gdB" % level)
            got = fill_length(picture, line)
            want = extent * max(0.0, 1.0 + level / RANGE_DB)
            print("     %+g dBFS: %d px filled, %.1f px from the scale" % (level, got, want))
            check("a %+g dBFS tone fills %.1f px of the bar within %d px" %
                  (level, want, TOLERANCE_PX), abs(got - want) <= TOLERANCE_PX,
                  "%d px (%.1f dB on the scale)" %
                  (got, (got / extent - 1.0) * RANGE_DB if extent else float("nan")))

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
