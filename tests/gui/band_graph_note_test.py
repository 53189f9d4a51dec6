#!/usr/bin/env python3
"""Multiband 1's band graph on a first start says why its analyser is still.

band_graph_note_test.py QUILLON: a first start (the factory preset, whose
Multiband 1 works, "Hide CPU heavy monitoring" as a first start leaves it:
on), its settings file then given the FFmpeg input playing pink noise, and
a structure file of one page holding the band graph as the built-in pages
group it. Checks, from screenshots:

- with the analyser hidden the graph carries a line of text at its top
  left (the reason: "Hide CPU heavy monitoring" is on) and no analyser
  columns, over several pictures;
- "Hide CPU heavy monitoring" switched off through "/json": the analyser
  columns rise within 20 s and the text is gone.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import os
import subprocess
import sys
import time

import program_session
import xdriver
from agc_bar_test import input_from_programme
from displays_test import bar_colours, column_tops, graph_box

BAND_GRAPH = 20477  # ID_MULTIBAND3_GRAPH, in its "Graph" group of Bands
PAGE, GROUP = 20474, 20476
HIDE_HEAVY = 2168
NOISE = ("anoisesrc=color=pink:amplitude=0.5:s=48000:d=120,"
         "aformat=channel_layouts=stereo")


def structure():
    return {"pages": [{"page": [PAGE, -1], "url": "/", "navigationOptions": [{"isHomepage": True}],
                       "pageContents": [{"section": [PAGE, -1], "sectionContents": [
                           {"menu": [GROUP, -1], "menuWidgets": [{"widget": [BAND_GRAPH, -1]}]}]}]}]}


def note_ink(picture, box):
    """Pixels of the note's light grey ink in the graph's top left (its
    first 30 rows, 400 px across): the grid is darker, the curves
    saturated."""
    x0, y0, x1, _ = box
    count = 0
    for y in range(y0, y0 + 30):
        for p in picture.row(y, x0, min(x1, x0 + 400)):
            if min(p) >= 200 and max(p) - min(p) <= 12:
                count += 1
    return count


def columns_up(picture, box):
    fills = bar_colours(picture, box)
    return len(fills) == 2 and max(column_tops(picture, box, fills)) > 10


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        programme = os.path.join(session.work, "noise.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-filter_complex", NOISE, "-c:a",
                        "pcm_s16le", programme], check=True)
        check("first start", program.start(wait_window=False))
        check("first start stopped cleanly", program.stop() == 0)
        rc = os.path.join(program.home, ".quillon.rc")
        if not check("the first start saved its settings file", os.path.exists(rc)):
            return 1
        input_from_programme(rc, programme)
        d, corner = session.start_on_structure(check, structure())
        hidden = d.request({str(HIDE_HEAVY): {}}).get(str(HIDE_HEAVY), {}).get("value")
        check("a first start hides the CPU heavy elements", hidden == "1", hidden)

        box, picture = None, None
        end = time.monotonic() + 30
        while time.monotonic() < end and box is None:
            time.sleep(0.5)
            picture = d.capture()
            box = graph_box(picture, d.page)
        check("the band graph found", box is not None, d.page)
        if box is None:
            return 1
        # The stillness is judged over pictures of the programme playing
        # through the stage: once three seconds of it have been taken.
        check("the programme reaches the processing", program_session.programme_fed(program, 3))
        xdriver.wait_for(lambda: note_ink(d.capture(), box) >= 150, 30, pause=0.25)
        pictures = []
        for _ in range(4):
            pictures.append(d.capture())
            time.sleep(0.5)
        session.screenshot("band-graph-note")
        notes = [note_ink(p, box) for p in pictures]
        print("     graph %s; the note's ink: %s px" % (box, notes))
        check("with the analyser hidden the graph says why (a line of text at its top left)",
              min(notes) >= 150, notes)
        check("and it shows no analyser columns",
              not any(columns_up(p, box) for p in pictures))

        # The item's value is its title's: "Hide CPU heavy monitoring".
        d.request({str(HIDE_HEAVY): {"new_value": "0"}})
        risen = None
        end = time.monotonic() + 20
        while time.monotonic() < end and risen is None:
            picture = d.capture()
            if columns_up(picture, box):
                risen = picture
            time.sleep(0.2)
        session.screenshot("band-graph-live")
        check("with the CPU heavy elements shown the analyser columns rise", risen is not None)
        if risen is not None:
            check("and the note is gone", note_ink(risen, box) < 20, note_ink(risen, box))
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
