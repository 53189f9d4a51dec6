#!/usr/bin/env python3
"""A changed input device asks, in the window, whether its channel map goes
back too; each answer pressed with the pointer does what it says.

device_question_test.py QUILLON: the program under a private Xvfb with a
structure file of one page holding both inputs' device drop-downs and
channel maps (input 2 switched on). For each input and each answer, in a
table: the channel map and the stereo treatment are moved off their
factory values through "/json"; another device is picked in the window's
drop-down with the pointer; the question "Input device changed" shows over
the page (a screenshot); its answer is pressed there and "/json" reads
back what the answer says: "Yes" puts the map and the stereo treatment
back to their factory values, "No" only the stereo treatment. The second
change of an input goes back to the device it started with.

The drop-down's rows are found without reading text: before the table,
"/json" sets each device the table picks and the drop-down's closed button
shows its name; the list row whose ink is that name's is the one clicked.
The question stands over the page's rows: its texts are those on grounds
the page did not show before.
"""

import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver

PAGE = 23044
FFMPEG = "Stream or file (via FFmpeg)"
INPUT2_ON = 518
# The FFmpeg inputs' stream addresses ("Stream URI").
STREAM_URIS = (2714, 9981)
INPUTS = {
    # input: (device, channel 1, channel 2, stereo treatment)
    "main input": (9994, 516, 517, 10052),
    "input 2": (9995, 519, 520, 10053),
}
ROWS = (9994, 516, 517, INPUT2_ON, 9995, 519, 520)
# (input, answer, the map goes back)
CASES = (("main input", "Yes", True), ("main input", "No", False),
         ("input 2", "No", False), ("input 2", "Yes", True))
# A list row is the name shown on the closed button when at least this
# share of their ink pixels agree (the other rows stay below 0.2).
SAME_INK = 0.7


def ink_mask(picture, box, ground):
    """Which pixels of BOX are ink: lighter than midway from the ground to
    white (the texts here are white on darker grounds)."""
    x0, y0, x1, y1 = box
    cut = (xdriver.luminance(ground) + 1.0) / 2
    return [[xdriver.luminance(p) > cut for p in picture.row(y, x0, x1)] for y in range(y0, y1)]


def ink_agreement(name, caption):
    """How well the mask NAME matches the right end of the mask CAPTION (the
    closed button's caption and value), over small shifts: the share of
    ink pixels of either that agree."""
    hn, wn = len(name), len(name[0])
    hc, wc = len(caption), len(caption[0])
    if wn > wc:
        return 0.0
    best = 0.0
    for dy in range(-(hc - hn) - 3, 4):
        for dx in range(-2, 3):
            same = total = 0
            for y in range(hn):
                yc = y + dy + hc - hn
                if not 0 <= yc < hc:
                    continue
                row, other = name[y], caption[yc]
                for x in range(wn):
                    xc = wc - wn + x + dx
                    if 0 <= xc < wc and (row[x] or other[xc]):
                        total += 1
                        same += row[x] == other[xc]
            if total:
                best = max(best, same / total)
    return best


def row_centres(picture, d):
    """The page's rows (y centres), from their captions at its left edge
    (not the page's title, which stands on the page's own ground)."""
    x0, y0, x1, y1 = d.page
    ground = picture.at(x0 + 2, y1 - 2)
    runs = [r for r in screen_text.text_runs(picture, box=(x0, y0, x1, y1))
            if r.box[0] < x0 + 16 and r.ground != ground]
    return sorted((r.box[1] + r.box[3]) // 2 for r in runs)


def caption_mask(picture, d, y):
    """The ink of the closed drop-down button on row Y: its caption and the
    chosen device's name."""
    runs = [r for r in screen_text.text_runs(picture, box=(d.page[0], y - 12, d.page[2], y + 12))
            if r.box[0] < d.page[0] + 16]
    return ink_mask(picture, runs[0].box, runs[0].ground) if runs else None


def question_runs(runs, page_grounds, d):
    """The runs of a panel over the page, top first: on grounds the page did
    not have, clear of the rows' captions (a changed row keeps its ground,
    the drop-down just used is lit)."""
    return sorted((r for r in runs if r.ground not in page_grounds and r.box[0] > d.page[0] + 40),
                  key=lambda r: r.box[1])


def answer_bands(picture, message, panel):
    """The y centres of the answer buttons under the question's text,
    top to bottom: the bands off the panel's ground down its left edge
    inside, each at least a line of text high."""
    x = message.box[0] + 4
    bands, top = [], None
    for y in range(message.box[3] + 2, picture.height):
        off = picture.at(x, y) != panel
        if off and top is None:
            top = y
        elif not off and top is not None:
            if y - top >= 12:
                bands.append((top + y) // 2)
            top = None
    return bands


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(
            check, {"pages": [program_session.structure_page(PAGE, "/", list(ROWS), home=True)]})

        def value(number):
            return d.request({str(number): {}}).get(str(number), {}).get("value")

        def set_value(number, text):
            d.request({str(number): {"new_value": text}})

        set_value(INPUT2_ON, "1")
        check("input 2 is on", xdriver.wait_for(lambda: value(INPUT2_ON) == "1", 5) is not None)
        # Each FFmpeg input plays a file, as an engineer who picks it has set
        # it up: without one FFmpeg ends at once and the device restarts
        # every few seconds, its report of the moved channels coming and
        # going with it (side_bar_test.py holds the page in place then).
        programme = os.path.join(session.work, "programme.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=1000:sample_rate=48000:duration=600", "-ac", "2",
                        "-c:a", "pcm_s16le", programme], check=True)
        for number in STREAM_URIS:
            set_value(number, programme)
        check("the FFmpeg inputs play a file",
              xdriver.wait_for(lambda: all(value(n) == programme for n in STREAM_URIS), 5)
              is not None, [value(n) for n in STREAM_URIS])
        # Waited for: the second input's rows join the page once its change
        # reaches the window (a loaded machine draws late).
        page = xdriver.wait_for(lambda: (lambda p: p if len(row_centres(p, d)) == 6 else None)(
            d.settle(box=d.page)), 30, pause=0.3) or d.settle(box=d.page)
        rows = row_centres(page, d)
        print("     rows", rows)
        check("both inputs' rows found", len(rows) == 6, rows)
        if len(rows) != 6:
            return 1
        row_of = {"main input": rows[0], "input 2": rows[3]}
        factory = {n: value(n) for _, *items in INPUTS.values() for n in items}
        start = {name: value(items[0]) for name, items in INPUTS.items()}
        print("     factory", factory, "start", start)

        # Each device's name as its closed button shows it.
        names = {}
        for name, (device, *_) in INPUTS.items():
            for target in (FFMPEG, start[name]):
                row = (d.page[0], row_of[name] - 12, d.page[2], row_of[name] + 12)
                before, same = d.settle(seconds=5, box=d.page), value(device) == target
                set_value(device, target)
                shown = xdriver.wait_for(lambda: value(device) == target, 30)
                # The closed button once it shows the device (waited for: a
                # loaded machine draws late; a device already chosen shows
                # no change).
                picture = d.settle(seconds=5, box=d.page) if same else \
                    d.redrawn(before, seconds=30, box=row)
                names[name, target] = caption_mask(picture, d, row_of[name])
                check("%s: /json sets %r" % (name, target), shown is not None and
                      names[name, target] is not None, value(device))

        for name, answer, map_back in CASES:
            device, first, second, stereo = INPUTS[name]
            what = "%s, %s" % (name, answer)
            # A map and a treatment of the operator's own.
            moved = {first: "4" if factory[first] == "3" else "3",
                     second: "5" if factory[second] == "2" else "2"}
            for number, text in moved.items():
                set_value(number, text)
            set_value(stereo, "0" if factory[stereo] == "1" else "1")
            check("%s: the map and the treatment moved off their factory values" % what,
                  all(value(n) == t for n, t in moved.items()) and
                  value(stereo) != factory[stereo], [value(n) for n in (first, second, stereo)])
            target = start[name] if value(device) == FFMPEG else FFMPEG

            # Another device, picked in the drop-down with the pointer; the
            # page's place is taken afresh from each picture. A list that
            # opens without the device (a press the busy window took late)
            # is closed and opened once more, its picture kept for the log,
            # and a press on the entry that changes nothing is followed by
            # a new pick from a new picture.
            changed = False
            for pick in range(3):
                scored = []
                for attempt in range(2):
                    time.sleep(1)
                    d.page = xdriver.page_area(d.capture())
                    before = d.settle(seconds=5, box=d.page)
                    d.page = xdriver.page_area(before)
                    rows = row_centres(before, d)
                    if len(rows) != 6:
                        continue
                    row_of = {"main input": rows[0], "input 2": rows[3]}
                    middle = (d.page[0] + d.page[2]) // 2
                    page_grounds = {r.ground for r in screen_text.text_runs(before, box=d.page)}
                    for _ in range(2):
                        # A press the window takes while it is busy opens nothing:
                        # pressed once more.
                        d.click(middle, row_of[name])
                        d.move(*corner)
                        if xdriver.wait_for(lambda: d.capture().differs(before, box=d.page), 5):
                            break
                    opened = d.settle(seconds=5, box=d.page)
                    listed = screen_text.text_runs(opened, box=(d.page[0], row_of[name] + 14,
                                                                d.page[2], d.height))
                    scored = sorted(((ink_agreement(ink_mask(opened, r.box, r.ground),
                                                    names[name, target]), r) for r in listed),
                                    key=lambda s: -s[0])
                    if scored and scored[0][0] >= SAME_INK:
                        break
                    session.screenshot("device-question-list-%s-%s-%d" % (
                        name.replace(" ", "-"), answer, attempt))
                    print("     %s: the list did not show %r (rows %s): %s" % (
                        what, target, rows, scored[:2]), flush=True)
                    d.press("Escape")
                if len(rows) != 6 or not scored or scored[0][0] < SAME_INK:
                    break
                row = scored[0][1].box
                d.click((row[0] + row[2]) // 2, (row[1] + row[3]) // 2)
                d.move(*corner)
                changed = xdriver.wait_for(lambda: value(device) == target, 5) is not None
                if changed:
                    break
                session.screenshot("device-question-missed-%s-%s-%d" % (
                    name.replace(" ", "-"), answer, pick))
                print("     %s: the press on %r changed nothing (the layout moved?): "
                      "picked again" % (what, target), flush=True)
                d.press("Escape")
            if not check("%s: the page's rows found" % what, len(rows) == 6, rows):
                continue
            check("%s: the list shows %r" % (what, target),
                  bool(scored) and scored[0][0] >= SAME_INK, scored[:2])
            if not scored or scored[0][0] < SAME_INK:
                d.press("Escape")
                continue
            check("%s: the window changed the device" % what, changed, value(device))

            # The question over the page, and its answer pressed there.
            picture, runs = program_session.question_buttons(d, before)
            session.screenshot("device-question-%s-%s" % (name.replace(" ", "-"), answer))
            runs = question_runs(runs, page_grounds, d)
            panel = runs[0].ground if runs else None
            texts = sorted((r for r in runs if r.ground == panel), key=lambda r: r.box[1])
            buttons = answer_bands(picture, texts[-1], panel) if len(texts) >= 2 else []
            check("%s: the question shows: title, question, then Yes and No" % what,
                  len(texts) >= 2 and len(buttons) == 2, (runs, buttons))
            if len(texts) < 2 or len(buttons) != 2:
                continue
            check("%s: the question is legible" % what, min(r.contrast for r in runs) >= 4.5,
                  runs)
            middle_x = (texts[-1].box[0] + texts[-1].box[2]) // 2
            d.click(middle_x, buttons[0 if answer == "Yes" else 1])
            d.move(*corner)
            where = (texts[-1].box[0], texts[0].box[1], texts[-1].box[2], buttons[1] + 10)
            gone = xdriver.wait_for(lambda: all(
                r.ground != panel for r in screen_text.text_runs(d.capture(), box=where)), 10)
            check("%s: the answer closes the question" % what, gone is not None)
            check("%s: the stereo treatment is back" % what,
                  xdriver.wait_for(lambda: value(stereo) == factory[stereo], 5) is not None,
                  value(stereo))
            for number in (first, second):
                want = factory[number] if map_back else moved[number]
                check("%s: channel item %d reads %s" % (what, number, want),
                      value(number) == want, value(number))
        check("the program runs on", program.running())
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
