#!/usr/bin/env python3
"""A closable warning raised in the window shows over the page, legible;
its Close, pressed with the pointer, hides it, a second raise brings it
back, and with "Don't show this warning again" ticked it stays away.

warning_test.py QUILLON: the program under a private Xvfb (1424x872) on a
structure file of one small page. The warning is "Preset imported but not
loaded", raised as an operator raises it: the preset browser is opened
with the top bar's preset button, "Import preset from file" is pressed and
the desktop's file dialog (a stand-in zenity first in PATH, as in
actions_test.py) answers a preset file the test wrote; the browser opens
the imported preset's dialog, and the dialog closed without a load raises
the warning. Three rounds:
1. the notice stands over the page in the window's upper middle on a
   ground of its own; its texts (title, the message over several lines,
   the check and Close) each read at least 4.5:1 against the ground they
   lie on; Close pressed with the pointer: the notice is gone and the
   warning's linked choice still reads "Warn me" through "/json";
2. the next import raises it again: it is back; the check is ticked (its
   box changes) and Close pressed: gone, and the linked choice reads
   "Don't warn me again";
3. the next import's dialog closed the same way shows no notice;
4. after a stop the settings file holds the check and, restarted, the
   program still shows no notice for the next import.
The pictures go to QL_GUI_SHOTS when it is set (warning-shown,
warning-closed, warning-again, warning-ticked, warning-kept-away,
warning-kept-away-after-restart).
"""

import os
import sys

import program_session
import screen_text
import xdriver
from preset_dialog_test import preset_button

PAGE = 23044
# The language drop-down: a small, still page.
ROWS = (2607,)
# The warning's linked choice and its two options.
DONT_SHOW = 9132
WARN_ME, DONT_WARN = "Warn me", "Don't warn me again"
# Its entry in the settings file.
DONT_SHOW_ENTRY = "Don't show preset not loaded warning"
PRESET = "[Preset info]\nName=Imported %d\nAuthor=Warning test\n[Global]\nUnused=1\n"
DIALOG = """#!/bin/sh
# The desktop's file dialog: the operator picks the preset file the test
# wrote last.
cat "{folder}/chosen"
"""
# Legible: the contrast the issue asks of every text.
LEGIBLE = 4.5
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 30.0
# How long an import may take to open its preset's dialog: the file dialog
# is a program started from the window's modal thread, and a sanitizer
# build's fork on a loaded machine has taken over 30 s.
IMPORT_PATIENCE = 90.0


def stand_in_dialog(folder):
    os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
    path = os.path.join(folder, "bin", "zenity")
    with open(path, "w") as f:
        f.write(DIALOG.format(folder=folder))
    os.chmod(path, 0o755)
    os.environ["PATH"] = os.path.join(folder, "bin") + os.pathsep + os.environ.get("PATH", "")


def notice_box(picture, ground=None):
    """The notice over the page: it stands in the window's upper middle,
    its top left corner a quarter of the width in and a fifth of the height
    down, on a ground of one colour down its left margin and along its top.
    The box (x0, y0, x1, y1) and that ground, or (None, colour there) when
    no such panel stands there (or its ground is not GROUND)."""
    x0, y0 = picture.width // 4, picture.height // 5
    colour = picture.at(x0 + 4, y0 + 4)
    if ground is not None and colour != ground:
        return None, colour
    bottom = y0 + 4
    while bottom + 1 < picture.height and picture.at(x0 + 4, bottom + 1) == colour:
        bottom += 1
    right = x0 + 4
    while right + 1 < picture.width and picture.at(right + 1, y0 + 4) == colour:
        right += 1
    if bottom - y0 < 80 or right - x0 < picture.width // 3:
        return None, colour
    return (x0, y0, right + 2, bottom + 2), colour


def covers(change):
    """Whether a change (a box of pixels that differ, or None) spans most of
    the page's height, as a dialog over the page does."""
    return change is not None and change[3] - change[1] >= 300


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        stand_in_dialog(session.work)
        d, corner = session.start_on_structure(
            check, {"pages": [program_session.structure_page(PAGE, "/", list(ROWS), home=True)]})

        def dont_show():
            return d.request({str(DONT_SHOW): {}}).get(str(DONT_SHOW), {}).get("value_text")

        def settled():
            d.move(*corner)
            return d.settle(seconds=8, box=d.page)

        def clicked(x, y):
            """The page once it has redrawn after a press at (x, y) (waited
            for: a loaded machine draws late)."""
            before = d.capture()
            d.click(x, y)
            d.move(*corner)
            return d.redrawn(before, seconds=PATIENCE, box=d.page)

        check("the check starts at \"Warn me\"", dont_show() == WARN_ME, dont_show())
        page = settled()
        button = preset_button(page)
        check("the preset button found", button is not None)
        if button is None:
            return 1
        browser = clicked(button, 16)

        def import_button(picture):
            """The browser's "Import preset from file": the first text on the
            row under its title, at the page's left."""
            x0, y0 = d.page[0], d.page[1]
            runs = [r for r in screen_text.text_runs(picture, box=(x0, y0 + 26, x0 + 400, y0 + 56))]
            return min(runs, key=lambda r: r.box[0]) if runs else None

        def raise_warning(number, notice=True):
            """An import answered in the file dialog, its preset's dialog
            closed without a load; the screen after (once the NOTICE shows,
            when one is to come)."""
            with open(os.path.join(session.work, "preset-%d.qls" % number), "w") as f:
                f.write(PRESET % number)
            with open(os.path.join(session.work, "chosen"), "w") as f:
                f.write(os.path.join(session.work, "preset-%d.qls" % number) + "\n")
            before = settled()
            run = import_button(before)
            if run is None:
                before = clicked(button, 16)
                run = import_button(before)
            if not check("round %d: the import button found" % number, run is not None):
                return None
            d.click((run.box[0] + run.box[2]) // 2, (run.box[1] + run.box[3]) // 2)
            d.move(*corner)
            # The dialog comes once the file dialog answered and the preset
            # is in the store (a loaded machine takes seconds): it covers
            # the page, which the import button's own look under the
            # pointer or its press does not.
            opened = xdriver.wait_for(lambda: covers(d.capture().differs(before, box=d.page)),
                                      IMPORT_PATIENCE, pause=0.2)
            check("round %d: the imported preset's dialog opens" % number, opened is not None)
            dialog = settled()
            # The dialog's close button (a glyph, not text) at the right end of
            # its title row: the dialog is as wide as its contents, not
            # always the page, so the row is followed to the dialog's edge,
            # where the page's own ground begins.
            runs = screen_text.text_runs(dialog, box=d.page)
            title = min(runs, key=lambda r: r.box[1]) if runs else None
            if title is not None:
                y = (title.box[1] + title.box[3]) // 2
                outside = dialog.at(d.page[2] - 3, y)
                edge = title.box[2]
                for x in range(title.box[2], d.page[2] - 3):
                    if dialog.at(x, y) != outside:
                        edge = x
                d.click(edge - 8, y)
            else:
                d.click(d.page[2] - 10, d.page[1] + 12)
            d.move(*corner)
            xdriver.wait_for(lambda: d.capture().differs(dialog, box=d.page), PATIENCE)
            if notice:
                xdriver.wait_for(lambda: notice_box(d.capture())[0] is not None, PATIENCE,
                                 pause=0.2)
            return settled()

        # Round 1: shown, legible, closed.
        shown = raise_warning(1)
        if shown is None:
            return 1
        session.screenshot("warning-shown")
        box, ground = notice_box(shown)
        check("round 1: the notice stands over the page", box is not None, ground)
        if box is None:
            return 1
        check("round 1: its ground is its own (not the browser's there)",
              ground != browser.at(shown.width // 4 + 4, shown.height // 5 + 4))
        runs = sorted(screen_text.text_runs(shown, box=box), key=lambda r: (r.box[1], r.box[0]))
        print("     notice", box, "runs", runs)
        lines = sorted({r.box[1] for r in runs})
        check("round 1: title, message lines, check and Close", len(lines) >= 5, lines)
        worst = min((r.contrast for r in runs), default=0)
        check("round 1: every text of the notice reads at least %.1f:1" % LEGIBLE,
              worst >= LEGIBLE, "%.2f:1" % worst)
        print("     worst contrast %.2f:1" % worst)
        if len(runs) < 2:
            return 1
        close, tick = runs[-1], runs[-2]

        def centre(run):
            return (run.box[0] + run.box[2]) // 2, (run.box[1] + run.box[3]) // 2

        gone = clicked(*centre(close))
        session.screenshot("warning-closed")
        check("round 1: Close hides the notice", notice_box(gone, ground)[0] is None)
        check("round 1: a plain Close remembers nothing", dont_show() == WARN_ME, dont_show())

        # Round 2: back; ticked and closed.
        again = raise_warning(2)
        if again is None:
            return 1
        session.screenshot("warning-again")
        box2, _ = notice_box(again, ground)
        check("round 2: raised again, the notice is back", box2 is not None)
        if box2 is None:
            return 1
        runs2 = sorted(screen_text.text_runs(again, box=box2), key=lambda r: (r.box[1], r.box[0]))
        close, tick = runs2[-1], runs2[-2]
        ticked = clicked(*centre(tick))
        session.screenshot("warning-ticked")
        row = (box2[0], tick.box[1] - 4, box2[2], tick.box[3] + 4)
        check("round 2: the check shows it is ticked", ticked.differs(again, box=row) is not None)
        gone = clicked(*centre(close))
        check("round 2: Close hides the notice", notice_box(gone, ground)[0] is None)
        remembered = xdriver.wait_for(lambda: dont_show() == DONT_WARN, PATIENCE)
        check("round 2: the check keeps \"Don't warn me again\"", remembered is not None,
              dont_show())

        def kept_away(number, shot, name):
            """The warning raised once more shows no notice."""
            if raise_warning(number, notice=False) is None:
                return False
            # A notice comes with the dialog's close, seen to land above:
            # none over a second after it, nor once the page is still.
            seen = xdriver.wait_for(lambda: notice_box(d.capture(), ground)[0] is not None, 1.0)
            picture = settled()
            session.screenshot(shot)
            return check(name, seen is None and notice_box(picture, ground)[0] is None)

        # Round 3: kept away.
        kept_away(3, "warning-kept-away", "round 3: ticked, the warning shows no notice")
        check("the program runs on", program.running())

        # Round 4: the settings file keeps the check.
        check("stopped cleanly", program.stop() == 0)
        with open(os.path.join(program.home, ".quillon.rc"), errors="replace") as f:
            saved = f.read()
        check("the settings file keeps the check",
              "\n%s=%s" % (DONT_SHOW_ENTRY, program_session.DONT_WARN_KEY) in saved)
        check("restarted", program.start())
        d = program.driver
        d.move(*corner)
        check("after a restart the check still reads \"%s\"" % DONT_WARN, dont_show() == DONT_WARN,
              dont_show())
        clicked(button, 16)
        kept_away(4, "warning-kept-away-after-restart",
                  "round 4: after a restart the warning still shows no notice")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
