#!/usr/bin/env python3
"""A multiband band meter's median mark follows the programme's history and
starts over when the medians are reset.

band_median_test.py QUILLON: a first start (the factory preset, whose
Multiband 1 works), its settings file then given the FFmpeg input reading
a programme that is hot for its first 16 s (pink noise driven into a
limiter, the bass band held down hard) and 30 dB quieter after, and a
structure file whose only page holds Multiband 1's first band meter and
the "Reset medians" button. The meter draws its median as a thin mark in
the theme's contrast-mark colour across each channel's strip. Checks, read
from screenshots: with the hot programme flowing a mark is on the bar; a
few seconds into the quiet part "Reset medians" is pressed through "/json"
and the mark is drawn again from the history that starts over. (Where the
median stands against the history and after a reset is checked by the
processing tests, BandMedians.*.)
"""

import os
import subprocess
import sys
import time

import program_session
from agc_bar_test import set_lines  # a settings file's keys set in one section

BAND_METER = 20464  # ID_Multiband3_OutBar_band0
RESET_MEDIANS = 24092  # PARAM_ALL_RESETMEDIAN, "Reset medians"
MULTIBAND1_ON = 828  # PARAM_multiband3_on
HOT_SECONDS = 16

PROGRAMME = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,"
             "volume='if(lt(t,%d),12,0.4)':eval=frame,"
             "alimiter=limit=0.97:level=false:attack=1:release=20,"
             "aformat=channel_layouts=stereo" % HOT_SECONDS)


# The median mark's colour over the bar's empty part: the theme's contrast
# mark, white at 0xA9 over the black display background.
MARK = (169, 169, 169)


def meter_rows(picture, page):
    """The band meter's rows: those of the page above the button (the first
    row lit across the page's whole width) and below the page's title."""
    left, top, right, bottom = page
    for y in range(top + 20, bottom):
        row = picture.row(y, left, right)
        if sum(1 for p in row if max(p) > 30) > (right - left) * 9 // 10:
            return (left, top + 20, right, y)
    return None


def mark_columns(picture, box):
    """The runs of columns of BOX holding the mark's colour, as (x0, x1)."""
    x0, y0, x1, y1 = box
    xs = sorted(set(x for y in range(y0, y1)
                    for x, p in enumerate(picture.row(y, x0, x1), x0) if p == MARK))
    runs = []
    for x in xs:
        if runs and runs[-1][1] == x:
            runs[-1][1] = x + 1
        else:
            runs.append([x, x + 1])
    return [tuple(r) for r in runs]


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-filter_complex", PROGRAMME,
                        "-c:a", "pcm_s16le", programme], check=True)
        check("first start", program.start())
        check("first start stopped cleanly", program.stop() == 0)
        rc = os.path.join(program.home, ".quillon.rc")
        if not check("the first start saved its settings file", os.path.exists(rc)):
            return 1
        with open(rc, errors="replace") as f:
            text = f.read()
        text = set_lines(text, "Global soundcard settings", {"FFmpeg executable path": "ffmpeg"})
        text = set_lines(text, "Soundcard - Input", {"Device ID": "Stream or file (via FFmpeg)",
                                                     "Stream URI": programme})
        with open(rc, "w") as f:
            f.write(text)
        program_session.write_start_page(program, [BAND_METER, RESET_MEDIANS])
        started = program.start()
        check("program started on the factory preset with the programme", started)
        if not started:
            return 1
        began = time.monotonic()
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        check("Multiband 1 works in the factory preset", d.value(MULTIBAND1_ON) == "1",
              d.value(MULTIBAND1_ON))

        box = meter_rows(session.screenshot("median-start"), d.page)
        check("the band meter found above the button", box is not None)
        if box is None:
            return 1
        time.sleep(HOT_SECONDS - 6)
        hot = mark_columns(session.screenshot("median-hot"), box)
        print("     meter rows %s; the mark while hot: %s" % (box, hot))
        check("a median mark on the bar with the hot programme",
              1 <= len(hot) <= 2 and all(b - a <= 8 for a, b in hot), hot)

        # Quiet for a few seconds, then the medians reset: the mark is
        # drawn again from the history that starts over.
        time.sleep(max(0.0, began + HOT_SECONDS + 4 - time.monotonic()))
        quiet = mark_columns(session.screenshot("median-quiet"), box)
        d.request({str(RESET_MEDIANS): {"new_value": "1"}})
        time.sleep(3)
        after = mark_columns(session.screenshot("median-reset"), box)
        print("     the mark while quiet %s, after the reset %s" % (quiet, after))
        check("after the reset the mark is drawn again", 1 <= len(after) <= 2, after)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
