#!/usr/bin/env python3
"""The processing overview's "Clip" row follows the final clipper.

clip_row_test.py QUILLON: a first start (the factory preset, its settings
file saved), that file given the FFmpeg input playing hot pink noise whose
drive swells and falls every few seconds (the final clipper clips its
overshoots all the time), and the overview as it opens on such a start.
The factory preset leaves the advanced clipper ("Zarvex Clipper") off, and
with it the row's readout and gain bar: then nothing of the row shows, not
even its caption, and no row caption stands over an empty row. Switched on
through "/json", the row comes with its caption, its scale's numbers under
it and its gain bar, whose boundary between the gain part and the rest
takes several places while the clipper works on the swelling noise;
switched off again, the row goes, caption and all.
"""

import os
import subprocess
import sys
import time

import agc_bar_test
import program_session
import screen_text
import xdriver

LOUDNESS_ON = 539  # PARAM_LoudnessOn, "Zarvex Clipper"
# The watch ends once its verdict is made: the bound holds on a loaded machine.
WATCH_SECONDS = 30.0
MOVED_PLACES = 3
# Below a caption, how far its row's scale and bar reach at most.
ROW_DEPTH = 40


def captions(picture, page):
    """The row captions: the text runs at the page's left edge, top to
    bottom (the one-letter captions of the input and output levels are too
    small to be taken for text runs)."""
    left, top, right, bottom = page
    runs = screen_text.text_runs(picture, box=(left, top, right, bottom))
    return sorted((r for r in runs if r.box[0] <= left + 4), key=lambda r: r.box[1])


def drawn_rows(picture, box):
    """The pixel rows of BOX holding anything but the page's ground (the
    colour of the box's first pixel)."""
    x0, y0, x1, y1 = box
    ground = picture.at(x0, y0)
    return [y for y in range(y0, y1) if any(p != ground for p in picture.row(y, x0, x1))]


def scale_numbers(picture, box):
    """Where the numbers of a scale stand in BOX (the rows between a
    caption and its bar): the centres of the runs of columns that hold
    anything but the ground, runs closer than 20 px taken as one number.
    The numbers are a few pixels tall, too small for text runs."""
    x0, y0, x1, y1 = box
    ground = picture.at(x0, y0)
    rows = [picture.row(y, x0, x1) for y in range(y0, y1)]
    columns = [x0 + i for i in range(x1 - x0) if any(row[i] != ground for row in rows)]
    groups = []
    for x in columns:
        if groups and x - groups[-1][1] < 20:
            groups[-1][1] = x
        else:
            groups.append([x, x])
    return [(a + b) // 2 for a, b in groups]


def row_boxes(shown, page):
    """Each caption's row: from below the caption to the next caption (the
    last one ROW_DEPTH deep, within the page)."""
    left, _, right, bottom = page
    boxes = []
    for k, run in enumerate(shown):
        end = shown[k + 1].box[1] if k + 1 < len(shown) else min(run.box[3] + ROW_DEPTH, bottom)
        boxes.append((left, run.box[3] + 1, right, end))
    return boxes


def empty_rows(picture, shown, page):
    """The captions that stand over an empty row: what an unavailable
    row's caption leaves behind."""
    return [run.box for run, box in zip(shown, row_boxes(shown, page))
            if not drawn_rows(picture, box)]


def lowest_bar(picture, page):
    """The lowest pixel row of the page lit across more than a third of its
    width (a bar's colours): the last row's bar, or None."""
    left, top, right, bottom = page
    for y in range(bottom - 1, top, -1):
        run = longest = 0
        for p in picture.row(y, left, right):
            run = run + 1 if max(p) - min(p) >= 40 else 0
            longest = max(longest, run)
        if longest > (right - left) // 3:
            return y
    return None


def after_change(session, page, arrived, seconds=30.0):
    """The first picture on which ARRIVED (a test of the lowest bar's place
    and the captions) holds, the captions and that place the same as on the
    picture taken just before it (a switch's change reaches the window within
    a few frames, the caption with its row, later on a loaded machine), or
    the last one after SECONDS; and its captions."""
    d = session.program.driver
    last = [None]

    def steady():
        picture = d.capture()
        shown, y = captions(picture, page), lowest_bar(picture, page)
        now = ([r.box for r in shown], y)
        before, last[0] = last[0], now
        return (picture, shown) if now == before and arrived(y, shown) else None

    got = xdriver.wait_for(steady, seconds, pause=0.3)
    if got:
        return got
    picture = d.capture()
    return picture, captions(picture, page)


def watch_clip_bar(session, check, box):
    """The gain bar in the Clip row's BOX: found, its boundary inside it and
    moving over the watch. The places seen."""
    d = session.program.driver
    bar = agc_bar_test.bar_row(d.capture(), box[1], box[3])
    check("Clip row: its gain bar drawn", bar is not None)
    if bar is None:
        return []
    print("     Clip row: bar at y %d from x %d to %d" % bar)
    seen = []
    end = time.monotonic() + WATCH_SECONDS
    while time.monotonic() < end:
        seen.append(agc_bar_test.boundary(d.capture(), bar))
        if len(set(seen) - {None}) >= MOVED_PLACES:
            break
        time.sleep(0.25)
    places = sorted(set(x for x in seen if x is not None))
    print("     Clip row: boundary in %d of %d captures at %s (gain part %s px)" %
          (sum(x is not None for x in seen), len(seen), places[:12],
           [bar[2] - x for x in places[:12]]))
    check("Clip row: the bar shows a gain part while the clipper clips", bool(places), seen[:8])
    check("Clip row: the bar moves with the clipping", len(places) >= MOVED_PLACES, places)
    return places


def run(program_path, check):
    with program_session.Session(program_path) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        agc_bar_test.make_programme(programme, agc_bar_test.HOT)
        if not agc_bar_test.factory_settings_with_input(program, check, "Clip row", programme):
            return
        if not check("program started on the factory preset", program.start()):
            return
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        page = d.page
        check("the factory preset leaves the advanced clipper off",
              d.value(LOUDNESS_ON) == "0", d.value(LOUDNESS_ON))
        check("the programme reaches the processing", program_session.programme_fed(program, 2))

        # The advanced clipper off: its row's readout and bar are hidden,
        # and so is its caption.
        off, before = after_change(session, page, lambda y, shown: y is not None and bool(shown))
        session.screenshot("clip-row-off")
        check("clipper off: no row caption stands over an empty row",
              not empty_rows(off, before, page), empty_rows(off, before, page))
        if not before:
            check("clipper off: the stage rows' captions found", False)
            return

        # On: one row more, the lowest, with its scale's numbers and its bar.
        last_bar = lowest_bar(off, page)
        # Driven 3, as a station may run it: the chain ahead limits the noise
        # under the clipper's ceiling, which it would otherwise reach only
        # through the stages' small overshoots.
        d.request({str(LOUDNESS_ON): {"new_value": "1"}, "8": {"new_value": "3"}})
        on, shown = after_change(session, page, lambda y, shown: len(shown) == len(before) + 1 and
                                 y is not None and (last_bar is None or y > last_bar))
        session.screenshot("clip-row-on")
        check("clipper on: its row added below the others",
              len(shown) == len(before) + 1 and shown[-1].box[1] > before[-1].box[1],
              ([r.box for r in before], [r.box for r in shown]))
        check("clipper on: no row caption stands over an empty row",
              not empty_rows(on, shown, page), empty_rows(on, shown, page))
        if len(shown) == len(before) + 1:
            box = row_boxes(shown, page)[-1]
            bar = agc_bar_test.bar_row(on, box[1], box[3])
            numbers = scale_numbers(on, (box[0], box[1], box[2], bar[0] if bar else box[3]))
            print("     Clip row %s: scale numbers at x %s" % (box, numbers))
            # The 12 dB scale is numbered every 3 dB inside its ends: -9, -6, -3.
            check("Clip row: its scale's numbers drawn under its caption", len(numbers) == 3,
                  numbers)
            watch_clip_bar(session, check, box)
            session.screenshot("clip-row-watched")

        # Off again: the row goes, caption and all.
        d.request({str(LOUDNESS_ON): {"new_value": "0"}})
        again, shown = after_change(session, page,
                                    lambda y, shown: y == last_bar and len(shown) == len(before))
        session.screenshot("clip-row-off-again")
        check("clipper off again: its row gone, caption and all",
              [r.box for r in shown] == [r.box for r in before],
              ([r.box for r in before], [r.box for r in shown]))
        check("clipper off again: no row caption stands over an empty row",
              not empty_rows(again, shown, page), empty_rows(again, shown, page))
        code = program.stop()
        check("program stopped cleanly", code == 0, code)


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    run(sys.argv[1], check)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
