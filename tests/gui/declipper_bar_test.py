#!/usr/bin/env python3
"""The declipper's output-level bar moves with clipped programme.

declipper_bar_test.py QUILLON: the program under a private Xvfb, its
FFmpeg input playing a chord of three tones whose level swells and falls
every few seconds, clipped flat at half scale (so the swells are clipped by
up to about 8 dB and the quiet parts not at all), and a structure file
whose only page holds the declipper's output-level bar (OUTPUT_DECLIPPER).
The bar shows what the restoration adds at the peaks, -12 dB at its left
end, 0 dB at its middle and +12 dB at its right end. A fresh settings file
leaves the declipper off, and the page then leaves its bar out; the
declipper is switched on through "/json", as the browser's switch does.
The end of the bar's fill must then lie right of its middle (peaks
restored above the clip level) and take several places over the watch. ("/json" has no member for a per-channel
meter: the bar is read from the screen, as agc_bar_test.py reads the gain
bars.)
"""

import os
import sys
import time

import agc_bar_test
import program_session

BAR = 20262  # OUTPUT_DECLIPPER
DECLIPPER = 351  # PARAM_declipper_on, "Declipper"
WATCH_SECONDS = 15.0
MOVED_PLACES = 3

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
    over SECONDS, ended early once ENOUGH places short of the bar's end
    are seen."""
    seen = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.append(agc_bar_test.fill_end(d.capture(), y, x0, x1))
        if len(set(e for e in seen if e is not None and e < x1)) >= enough:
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
        started = program.start()
        check("%s: program started" % name, started)
        if not started:
            return 1
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        time.sleep(3)
        # A fresh settings file leaves the declipper off, and the page
        # leaves out the bar of a stage that is off.
        d.request({str(DECLIPPER): {"new_value": "1"}})
        on = d.request({str(DECLIPPER): {}}).get(str(DECLIPPER), {}).get("value")
        check("%s: the declipper switched on through /json" % name, on == "1", on)
        time.sleep(3)
        bar = agc_bar_test.bar_row(session.screenshot("%d-on" % BAR), 34, d.height)
        check("%s: the bar found" % name, bar is not None)
        if bar is None:
            return 1
        y, x0 = bar[0], bar[1]
        x1 = bar_extent(session.screenshot("%d-on" % BAR), y, x0)
        check("%s: the bar's end found" % name, x1 is not None)
        if x1 is None:
            return 1
        middle = (x0 + x1) / 2.0
        print("     %s: bar at y %d from x %d to %d: %d px" % (name, y, x0, x1, x1 - x0))
        seen = watch(d, y, x0, x1, WATCH_SECONDS, MOVED_PLACES)
        session.screenshot("%d-watched" % BAR)
        ends = sorted(set(e for e in seen if e is not None))
        print("     %s: fill ends at %d places (0 dB at %.0f): %s, in dB: %s" %
              (name, len(ends), middle, ends[:12],
               ["%+.1f" % (24.0 * (e - x0) / (x1 - x0) - 12.0) for e in ends[:12]]))
        check("%s: restoration shown above 0 dB" % name, any(e > middle + 3 for e in ends), ends)
        check("%s: the bar moves with the programme" % name,
              len([e for e in ends if e < x1]) >= MOVED_PLACES, ends)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
