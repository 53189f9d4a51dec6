#!/usr/bin/env python3
"""The legacy AGC's gain bar follows the gain while hot programme plays.

agc_bar_test.py QUILLON: the program under a private Xvfb, its FFmpeg input
reading hot programme (pink noise limited near full scale whose level
swells and falls every few seconds, so the AGC has to pull the gain down and keep
changing it), and a structure file whose only page holds the AGC switch and
the legacy AGC's always-shown gain bar. The AGC is switched on by a click on
its switch, as a user does. The bar is a gain-reduction bar on a 36 dB
scale: with the gain at 1 the reduction part is empty, and at its end only
with 36 dB or more of reduction. A bar that stays lit full, or that does not
change over several seconds of changing programme, fails.
"""

import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver

AGC_SWITCH = 25  # PARAM_DualbandEnabled, "AGC"
AGC_BAR = 20035  # ID_Agc_OutBarX_Pre, the legacy AGC's first band
WATCH_SECONDS = 12.0


def make_programme(path):
    """Pink noise driven hard into a limiter below full scale (about
    -8 dBFS RMS, hotter than the AGC's target), its drive swelling by 8 dB
    and falling back every 4 s, in both channels."""
    graph = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,"
             "volume='12*(0.6+0.4*sin(2*PI*t/4))':eval=frame,"
             "alimiter=limit=0.97:level=false:attack=1:release=20,"
             "aformat=channel_layouts=stereo")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-filter_complex", graph, "-c:a",
                    "pcm_s16le", path], check=True)


def bar_row(picture, y0, y1):
    """The bar: the row whose longest run of coloured pixels (the bar's
    colours; the switch's grey row and the black page are not) is the
    longest of the page, and that run's extent."""
    best = None
    for y in range(y0, y1):
        row = picture.pixels[y * picture.width:(y + 1) * picture.width]
        run_start, longest = None, (0, 0)
        for x, p in enumerate(row + [(0, 0, 0)]):
            lit = max(p) - min(p) >= 40
            if lit and run_start is None:
                run_start = x
            elif not lit and run_start is not None:
                if x - run_start > longest[1] - longest[0]:
                    longest = (run_start, x)
                run_start = None
        if longest[1] - longest[0] > picture.width // 3 and (
                best is None or longest[1] - longest[0] > best[2] - best[1]):
            best = (y, longest[0], longest[1])
    return best


def boundary(picture, bar):
    """Where the bar's row changes colour: the row as runs of one colour,
    runs of 2 px or less (the scale's ticks) dropped and equal neighbours
    joined; None while one colour spans the row (a bar lit full or empty
    shows no boundary)."""
    y, x0, x1 = bar
    row = picture.pixels[y * picture.width + x0:y * picture.width + x1]
    runs = []
    for x, p in enumerate(row):
        if runs and runs[-1][0] == p:
            runs[-1][2] = x + 1
        else:
            runs.append([p, x, x + 1])
    kept = []
    for r in runs:
        if r[2] - r[1] <= 2:
            continue
        if kept and kept[-1][0] == r[0]:
            kept[-1][2] = r[2]
        else:
            kept.append(r)
    return kept[1][1] if len(kept) >= 2 else None


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        programme = os.path.join(session.work, "hot.wav")
        make_programme(programme)
        program_session.configure_ffmpeg_input(program, programme)
        program_session.write_start_page(program, [AGC_SWITCH, AGC_BAR])
        check("program started", program.start())
        d = program.driver
        time.sleep(3)

        # The switch: the row below the page's title (its first text run),
        # right of the side bar and below the top bar.
        picture = session.screenshot("page")
        left = xdriver.page_area(picture)[0] if hasattr(xdriver, "page_area") else 0
        runs = sorted(screen_text.text_runs(picture, box=(left, 34, d.width, d.height)),
                      key=lambda r: (r.box[1], r.box[0]))
        below = [r for r in runs[1:] if runs and r.box[1] >= runs[0].box[3]]
        check("the AGC switch found", bool(below))
        if not below:
            return 1
        box = below[0].box
        d.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        d.move(d.width - 1, d.height - 1)
        time.sleep(3)

        bar = bar_row(session.screenshot("agc-on"), box[3], d.height)
        check("the gain bar found below the switch", bar is not None)
        if bar is None:
            return 1
        extent = bar[2] - bar[1]
        print("     bar at y %d from x %d to %d: %d px" % (bar[0], bar[1], bar[2], extent))

        # Over the watch the boundary between the bar's gain part and the
        # rest must lie inside the bar (a bar lit full has none) and move.
        seen = []
        end = time.monotonic() + WATCH_SECONDS
        while time.monotonic() < end:
            seen.append(boundary(d.capture(), bar))
            time.sleep(0.25)
        session.screenshot("agc-watched")
        inside = sorted(set(x for x in seen if x is not None))
        print("     boundary in %d of %d captures, at %d places: %s" %
              (sum(x is not None for x in seen), len(seen), len(inside), inside[:12]))
        check("the gain bar is not lit in one colour across", bool(inside), seen[:8])
        check("the gain bar moves with the programme", len(inside) >= 3, inside)

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
