#!/usr/bin/env python3
"""The MPX power controller's hot-sound compressor bar moves on "FM - Loud".

hot_sound_bar_test.py QUILLON: a first start (the factory preset, BS.412
on), its settings file then given the FM transmitter and the FFmpeg input
playing hot pink noise whose level swells and falls every few seconds, and
a structure file whose only page holds the hot-sound compressor's gain bar
(ID_Singleband_OutBar3_412). The preset "FM - Loud" is loaded through
"/json", as the preset browser loads it: it switches the hot-sound
compressor on, its limiter after the slow gain at -2 dBFS, a guard that
the programme seldom reaches; the limiter is then set to -6.5 dBFS
(15,500), as a station wanting a denser sound sets it. The slow gain
holds the programme's power at the limit, where a steady tone's peaks stay
under that limiter (a sine at the limit peaks near 8,300) and the bar has
nothing to show; noise peaks about 12 dB over its power and is limited at
every swell. The bar (shown while the compressor is on) is a
gain-reduction bar on a 24 dB scale: the boundary between its gain part
and the rest must lie inside the bar and take several places over the
watch. ("/json" has no member for a
per-channel meter: the bar is read from the screen, as agc_bar_test.py
reads the other gain bars.)
"""

import os
import sys
import time

import agc_bar_test
import program_session
import xdriver

BAR = 23285  # ID_Singleband_OutBar3_412
HOT_LIMIT = 8115  # PARAM_Singleband2_clip_412, shown in dB against full scale
PRESETS = "21060"
PRESET_FILE, PRESET_NAME = "00130_Quillon_-_FM_-_Loud.qls", "FM - Loud"
# The watch ends as soon as its verdict is made; the bound only has to hold
# on a loaded machine, where the stage's first readings come late.
WATCH_SECONDS = 30.0


def main():
    check = program_session.Checks()
    name = "the hot-sound compressor"
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        agc_bar_test.make_programme(programme, agc_bar_test.HOT)
        program_session.write_start_page(program, [BAR])
        if not agc_bar_test.factory_settings_with_input(program, check, name, programme):
            return 1
        # The FM transmitter on, as a station on air runs it (a first start
        # leaves it off, and the MPX power control with it).
        rc = os.path.join(program.home, ".quillon.rc")
        with open(rc, errors="replace") as f:
            text = f.read()
        with open(rc, "w") as f:
            f.write(agc_bar_test.set_lines(text, "FM Transmitter", {"Enabled": "1"}))
        d = program_session.start_settled(program, check, name)
        if d is None:
            return 1
        loaded = d.request({PRESETS: {"load": PRESET_FILE}}).get(PRESETS, {}).get("value")
        check("%s: %s loaded through /json" % (name, PRESET_NAME), loaded == PRESET_NAME, loaded)
        d.request({str(HOT_LIMIT): {"new_value": "15500"}})
        shown = d.request({str(HOT_LIMIT): {}}).get(str(HOT_LIMIT), {}).get("value_text", "")
        check("%s: its limiter set to -6.5 dB" % name, shown.strip().startswith("-6.5"), shown)
        # The page lays the bar out once the preset's settings reach it: a few seconds, more
        # on a loaded machine.
        bar = xdriver.wait_for(lambda: agc_bar_test.bar_row(d.capture(), 34, d.height), 30,
                               pause=0.5)
        session.screenshot("%d-on" % BAR)
        check("%s: the gain bar found" % name, bar is not None)
        if bar is None:
            return 1
        print("     %s: bar at y %d from x %d to %d: %d px" %
              (name, bar[0], bar[1], bar[2], bar[2] - bar[1]))
        agc_bar_test.watch_gain_bar(session, check, name, BAR, bar, WATCH_SECONDS)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
