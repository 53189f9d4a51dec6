#!/usr/bin/env python3
"""A multiband band meter's median mark follows the programme's history and
starts over when the medians are reset.

band_median_test.py QUILLON: a first start (the factory preset, whose
Multiband 1 works), its settings file then given the FFmpeg input reading
a programme that is hot for its first 24 s (pink noise driven into a
limiter, the bass band held down hard) and 30 dB quieter after, and a
structure file whose only page holds Multiband 1's first band meter and
the "Reset medians" button. The meter draws its median as a thin mark in
the theme's contrast-mark colour across each channel's strip, over the
gain's fill or the empty bar. The first band's threshold is
lowered through "/json" so that the hot programme is held down well into
the scale. Checks, read from screenshots: with the hot programme flowing a
mark is on the bar; a few seconds into the quiet part it still stands where
the hot history put it (the median of the history, not the gain of now);
"Reset medians" pressed through "/json": the mark is drawn again, away from
that place, where the quiet programme's gain puts it; "Show median levels"
switched off, no mark; on again, the mark is back.
"""

import os
import subprocess
import sys
import time

import program_session
import xdriver
from agc_bar_test import input_from_programme  # the main input playing a file

BAND_METER = 20464  # ID_Multiband3_OutBar_band0
RESET_MEDIANS = 24092  # PARAM_ALL_RESETMEDIAN, "Reset medians"
SHOW_MEDIANS = 8276  # PARAM_ALL_HIDEMEDIAN, "Show median levels" (stored inverted)
MULTIBAND1_ON = 828  # PARAM_multiband3_on
BAND0_THRESHOLD = 893  # PARAM_Multiband3_threshold_band0, dB
# Long enough for a loaded machine's late first pictures to fall in it.
HOT_SECONDS = 24
# How long a change asked for, or the first readings, may take to show.
PATIENCE = 30.0
# The gain's fill at most this many columns wide: the gain is at unity.
QUIET_FILL = 8
# How long into the quiet part the mark is watched.
QUIET_WATCH = 4.0

PROGRAMME = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,"
             "volume='if(lt(t,%d),12,0.02)':eval=frame,"
             "alimiter=limit=0.97:level=false:attack=1:release=20,"
             "aformat=channel_layouts=stereo" % HOT_SECONDS)


# The median mark: the theme's contrast mark, white at 0xA9 over whatever
# the bar shows there ((169, 169, 169) over the black display background,
# (169, 240, 255) over the gain's fill); the bar's other parts (fill, its
# ticks, the scale) all have a channel below 160.
def is_mark(p):
    return min(p) >= 160


def meter_rows(picture, page):
    """The band meter's strips: the rows just above the button (the first
    row of the page lit across its whole width) that hold the meter's
    scale ticks (20 lit pixels or more; the page title's descenders above
    them hold a few)."""
    left, top, right, bottom = page
    for y in range(top + 20, bottom):
        row = picture.row(y, left, right)
        if sum(1 for p in row if max(p) > 30) > (right - left) * 9 // 10:
            rows = []
            for above in range(y - 1, top, -1):
                if sum(1 for p in picture.row(above, left, right) if max(p) > 30) < 20:
                    break
                rows.append(above)
            return (left, min(rows), right, y) if rows else None
    return None


def fill_columns(picture, box):
    """The columns of BOX holding the gain's fill (the theme's cyan, hanging
    from the bar's right end)."""
    x0, y0, x1, y1 = box
    return len(set(x for y in range(y0, y1) for x, p in enumerate(picture.row(y, x0, x1), x0)
                   if p[0] < 60 and p[1] > 150 and p[2] > 200))


def mark_columns(picture, box):
    """The runs of columns of BOX holding the mark, as (x0, x1)."""
    x0, y0, x1, y1 = box
    xs = sorted(set(x for y in range(y0, y1)
                    for x, p in enumerate(picture.row(y, x0, x1), x0) if is_mark(p)))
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
        input_from_programme(rc, programme)
        program_session.write_start_page(program, [BAND_METER, RESET_MEDIANS])
        started = program.start()
        check("program started on the factory preset with the programme", started)
        if not started:
            return 1
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        check("Multiband 1 works in the factory preset", d.value(MULTIBAND1_ON) == "1",
              d.value(MULTIBAND1_ON))

        # The first band's threshold lowered from the factory's -4 dB, so
        # that the hot programme's bass is held down well into the scale.
        d.request({str(BAND0_THRESHOLD): {"new_value": "-24"}})
        box = meter_rows(session.screenshot("median-start"), d.page)
        check("the band meter found above the button", box is not None)
        if box is None:
            return 1
        # The gain reduction hangs from the bar's right end: unity is there.
        unity = lambda marks: bool(marks) and box[2] - marks[-1][1] <= 8
        inside = lambda marks: 1 <= len(marks) <= 2 and all(b - a <= 8 for a, b in marks)

        def hot_mark():
            """The mark on a picture of the hot programme held down (its fill
            wide), once it stands inside the reduction."""
            picture = d.capture()
            marks = mark_columns(picture, box)
            return marks if fill_columns(picture, box) > QUIET_FILL and inside(marks) and \
                not unity(marks) else None

        # Waited for: a loaded machine draws the first readings late.
        hot = xdriver.wait_for(hot_mark, PATIENCE, pause=0.25) or \
            mark_columns(d.capture(), box)
        session.screenshot("median-hot")
        print("     meter rows %s; the mark while hot: %s" % (box, hot))
        check("a median mark on the bar with the hot programme, inside the reduction",
              inside(hot) and not unity(hot), hot)

        # Quiet for a few seconds (its gain near unity): the history is
        # still mostly hot, and the mark stays away from unity. Then the
        # medians reset: the mark is drawn again where the quiet
        # programme's gain puts it.
        # The quiet part has reached the meter once the fill has drawn back
        # to unity; the mark is then watched over the next few seconds.
        landed = xdriver.wait_for(lambda: fill_columns(d.capture(), box) <= QUIET_FILL,
                                  PATIENCE + HOT_SECONDS, pause=0.25)
        check("the quiet programme draws the fill back to unity", landed is not None)
        watched, end = [], time.monotonic() + QUIET_WATCH
        while time.monotonic() < end:
            watched.append(mark_columns(d.capture(), box))
            time.sleep(0.25)
        quiet = mark_columns(session.screenshot("median-quiet"), box)
        watched.append(quiet)
        d.request({str(RESET_MEDIANS): {"new_value": "1"}})
        after = xdriver.wait_for(lambda: (lambda m: m if inside(m) and unity(m) else None)(
            mark_columns(d.capture(), box)), PATIENCE, pause=0.25) or mark_columns(d.capture(), box)
        session.screenshot("median-reset")
        print("     the mark while quiet %s, after the reset %s" % (quiet, after))
        check("quiet programme: the mark stays where the hot history holds it",
              all(marks and not unity(marks) for marks in watched),
              [m for m in watched if not m or unity(m)][:4] or quiet)
        check("after the reset the mark is drawn again, at the quiet programme's unity gain",
              inside(after) and unity(after), after)

        # "Show median levels" off, then on again ("/json" takes the switch
        # as its title says; it stores the hide flag): the mark goes from the
        # bar and comes back to unity.
        d.request({str(SHOW_MEDIANS): {"new_value": "0"}})
        hidden = xdriver.wait_for(lambda: mark_columns(d.capture(), box) == [], PATIENCE,
                                  pause=0.25)
        hidden = [] if hidden else mark_columns(d.capture(), box)
        session.screenshot("median-hidden")
        d.request({str(SHOW_MEDIANS): {"new_value": "1"}})
        shown = xdriver.wait_for(lambda: (lambda m: m if inside(m) and unity(m) else None)(
            mark_columns(d.capture(), box)), PATIENCE, pause=0.25) or mark_columns(d.capture(), box)
        session.screenshot("median-shown")
        print("     the mark with the medians hidden %s, shown again %s" % (hidden, shown))
        check("\"Show median levels\" off: no mark on the bar", hidden == [], hidden)
        check("\"Show median levels\" on again: the mark back at unity",
              inside(shown) and unity(shown), shown)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
