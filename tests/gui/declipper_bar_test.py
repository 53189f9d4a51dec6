#!/usr/bin/env python3
"""The declipper's output-level bar moves with clipped programme.

declipper_bar_test.py QUILLON: the program under a private Xvfb, its
FFmpeg input playing a chord of three tones whose level swells and falls
every few seconds, clipped flat at half scale (so the swells are clipped by
up to about 8 dB and the quiet parts not at all), and a structure file
whose only page holds the declipper's output-level bar (OUTPUT_DECLIPPER).
The bar shows the declipper's output level, its restored peaks against
full scale over the top 12 dB. A fresh settings file leaves the declipper
off, and the page then leaves its bar out; the declipper is switched on
through "/json", as the browser's switch does. The end of the bar's fill
must then take several places over the watch, following the chord's
swells by several dB (the value itself is the unit test's). ("/json" has
no member for a per-channel meter: the bar is read from the screen, as
agc_bar_test.py reads the gain bars.)
"""

import os
import sys
import time

import agc_bar_test
import program_session
import xdriver

BAR = 20262  # OUTPUT_DECLIPPER
DECLIPPER = 351  # PARAM_declipper_on, "Declipper"
# The watch ends as soon as its verdict is made; the bound only has to hold
# on a loaded machine, where the stage's first readings come late.
WATCH_SECONDS = 30.0
MOVED_PLACES = 3
# The chord swells by about 9 dB; its clipped peaks, restored, by less.
SPAN_DB = 3.0

# 220, 330 and 495 Hz at 0.3 each, swelling from 0.4x to 1.2x of that every
# 4 s, clipped flat at 0.5 (-6 dBFS) in both channels.
CLIPPED = ("aevalsrc='0.3*(0.8+0.4*sin(2*PI*t/4))*(sin(2*PI*220*t)+sin(2*PI*330*t)"
           "+sin(2*PI*495*t))':s=48000:d=60,"
           "aeval='max(-0.5,min(0.5,val(0)))',"
           "aformat=channel_layouts=stereo")


def bar_extent(picture, y, x0):
    """Where the bar whose fill starts at X0 in row Y ends: the end of the
    grey line from X0 that parts its two channels' strips (or frames them)
    a few rows away."""
    for dy in range(1, 12):
        for row in (y + dy, y - dy):
            p = picture.pixels[row * picture.width + x0]
            if p[0] == p[1] == p[2] and p[0] >= 40:
                x = x0
                while x + 1 < picture.width and picture.pixels[row * picture.width + x + 1] == p:
                    x += 1
                return x + 1
    return None


def watch(d, y, x0, x1, seconds, enough):
    """The end of the bar's fill in captures a quarter of a second apart
    over SECONDS, ended early once ENOUGH places short of the bar's end,
    SPAN_DB apart from first to last, are seen."""
    seen = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.append(agc_bar_test.fill_end(d.capture(), y, x0, x1))
        ends = sorted(set(e for e in seen if e is not None and e < x1))
        if len(ends) >= enough and 12.0 * (ends[-1] - ends[0]) / (x1 - x0) >= SPAN_DB:
            break
        time.sleep(0.25)
    return seen


def main():
    check = program_session.Checks()
    name = "the declipper's output level"
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        agc_bar_test.make_programme(programme, CLIPPED)
        program_session.write_start_page(program, [BAR])
        program_session.configure_ffmpeg_input(program, programme)
        d = program_session.start_settled(program, check, name)
        if d is None:
            return 1
        # A fresh settings file leaves the declipper off, and the page
        # leaves out the bar of a stage that is off.
        d.request({str(DECLIPPER): {"new_value": "1"}})
        on = d.request({str(DECLIPPER): {}}).get(str(DECLIPPER), {}).get("value")
        check("%s: the declipper switched on through /json" % name, on == "1", on)
        # The page lays the bar out once the switch's change reaches it: a few seconds, more
        # on a loaded machine.
        bar = xdriver.wait_for(lambda: agc_bar_test.bar_row(d.capture(), 34, d.height), 30,
                               pause=0.5)
        session.screenshot("%d-on" % BAR)
        check("%s: the bar found" % name, bar is not None)
        if bar is None:
            return 1
        y, x0 = bar[0], bar[1]
        x1 = bar_extent(session.screenshot("%d-on" % BAR), y, x0)
        check("%s: the bar's end found" % name, x1 is not None)
        if x1 is None:
            return 1
        print("     %s: bar at y %d from x %d to %d: %d px" % (name, y, x0, x1, x1 - x0))
        seen = watch(d, y, x0, x1, WATCH_SECONDS, MOVED_PLACES)
        session.screenshot("%d-watched" % BAR)
        ends = sorted(set(e for e in seen if e is not None))
        print("     %s: fill ends at %d places: %s, in dBFS: %s" %
              (name, len(ends), ends[:12],
               ["%+.1f" % (12.0 * (e - x0) / (x1 - x0) - 12.0) for e in ends[:12]]))
        short = [e for e in ends if e < x1]
        check("%s: the level follows the swells, %.0f dB or more" % (name, SPAN_DB),
              len(short) >= 2 and 12.0 * (short[-1] - short[0]) / (x1 - x0) >= SPAN_DB, ends)
        check("%s: the bar moves with the programme" % name,
              len([e for e in ends if e < x1]) >= MOVED_PLACES, ends)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
