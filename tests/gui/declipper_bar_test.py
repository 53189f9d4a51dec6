#!/usr/bin/env python3
"""The declipper's output-level bar moves with clipped programme.

declipper_bar_test.py QUILLON: the program under a private Xvfb, its
FFmpeg input playing a chord of three tones whose level swells and falls
every few seconds, clipped flat at half scale (so the swells are clipped by
up to about 8 dB and the quiet parts not at all), and a structure file
whose only page holds the declipper's output-level bar (OUTPUT_DECLIPPER).
The bar shows what the restoration adds at the peaks, -12 dB at its left
end, 0 dB at its middle and +12 dB at its right end. With the declipper off
(a fresh settings file) it stands at its middle: the boundary between its
lit part and the rest stays at one place there. The declipper is then
switched on through "/json", as the browser's switch does: the boundary
must lie right of the middle (peaks restored above the clip level) and take
several places over the watch. ("/json" has no member for a per-channel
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


def watch(d, bar, seconds, enough=None):
    """The boundary of BAR in captures a quarter of a second apart over
    SECONDS (None where one colour spans the row), ended early once ENOUGH
    places are seen."""
    seen = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.append(agc_bar_test.boundary(d.capture(), bar))
        if enough and len(set(seen) - {None}) >= enough:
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
        bar = agc_bar_test.bar_row(session.screenshot("%d-off" % BAR), 34, d.height)
        check("%s: the bar found" % name, bar is not None)
        if bar is None:
            return 1
        y, x0, x1 = bar
        middle = (x0 + x1) / 2.0
        print("     %s: bar at y %d from x %d to %d: %d px" % (name, y, x0, x1, x1 - x0))
        # A fresh settings file leaves the declipper off: nothing added, the
        # boundary at the bar's middle (within the tick marks' width).
        before = sorted(set(watch(d, bar, 3.0)))
        print("     %s: off, boundary at %s" % (name, before))
        check("%s: off, the bar stands at 0 dB" % name,
              len(before) == 1 and before[0] is not None and abs(before[0] - middle) <= 3, before)

        d.request({str(DECLIPPER): {"new_value": "1"}})
        on = d.request({str(DECLIPPER): {}}).get(str(DECLIPPER), {}).get("value")
        check("%s: the declipper switched on through /json" % name, str(on) in ("1", "true"), on)
        time.sleep(3)
        seen = watch(d, bar, WATCH_SECONDS, MOVED_PLACES)
        session.screenshot("%d-watched" % BAR)
        inside = sorted(set(x for x in seen if x is not None))
        print("     %s: boundary in %d of %d captures, at %d places: %s" %
              (name, sum(x is not None for x in seen), len(seen), len(inside), inside[:12]))
        check("%s: restoration shown above 0 dB" % name,
              any(x > middle + 3 for x in inside), inside)
        check("%s: the bar moves with the programme" % name, len(inside) >= MOVED_PLACES, inside)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
