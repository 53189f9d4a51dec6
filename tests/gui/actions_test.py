#!/usr/bin/env python3
"""The window's action buttons, pressed with the pointer in the running
program (a private Xvfb, XTest), each with its effect checked from outside.

actions_test.py QUILLON: a structure file of one page holding the buttons
in its working folder. A table of (button, effect):
- "About": the About box opens over the page (the screen changes around
  the page's middle and the program runs on), its running-time line shows
  and counts on (its next change in the box: one line of text, in its
  left column), and Escape closes it;
- "Export selected language": the language file appears in the home folder
  with the program's texts;
- "Export current settings to file": the desktop's save dialog is asked
  with its title and the file chosen there, given the settings extension,
  holds the settings, a value set through "/json" just before among them;
- "Clear recent presets": a preset loaded through "/json" is in the settings
  file's recent list after a stop (loaded 0); after a press and a stop every
  entry there reads -1.
A second page holds the buttons whose work is a request to another part,
pressed in the window in a table of (button, what the program shows of it
through "/json" or its files afterwards):
- "Simulate error (causes crash!)": the exceptions log in the working folder
  tells the simulated error and its signal, and the program runs on;
- "Copy Multiband 1 settings to Multiband 2": a drive set on Multiband 1
  through "/json" reads the same on Multiband 2;
- "Password to hash": the typed password is emptied and the button waits
  for a new one;
- "Activate hash": a typed key of 32 digits is taken (the entry emptied, the
  button waits for a new one) and is the stream key the settings file holds
  after a stop;
- "Reset medians": the multiband settings stay as they were;
- "RESET MEASUREMENTS": both MPX-over-IP rates wait for new data;
- "RESET COUNTERS" (RDS): taken, the program runs on (the counters are
  display texts that "/json" does not serve);
- "Clear training data" (dehummer): hum plays through the FFmpeg input (a
  file made by the test); a few seconds of training, ended through "/json",
  leave a learned filter ("Filtering based on previous training.", the
  button enabled); the press in the window drops it: the status asks for a
  training again and the button is disabled. The same for the microphone
  processor's dehummer, which hears the hum through input 2 in its
  microphone role with its first microphone on;
- "Visit website": the desktop's opener (xdg-open, a stand-in first in
  PATH) is started by the program itself, no shell between (its parent is
  the program), with the maker's http(s) address as its one argument.
"Reopen plug-in window to set new size" is not on that page: the program's
own window is never embedded in a parent window, and the item is available
only there; "/json" does not serve it either (it is the local window's).
The questions (stereo treatment of a changed output, the legacy AGC bass
and clipper modes) are no buttons of a page: each is asked in the view that
made its change, so their answers are not pressed here (close_test.py
answers the close question in the window).
The save dialog is the desktop's program (zenity, found in PATH): a stand-in
first in PATH answers the folder of the test plus the suggested name (or a
typed one when there is none), and notes how it was asked.
(The close question is answered in the window by close_test.py.)
"""

import json
import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver

ABOUT, EXPORT_LANGUAGE = 20375, 20612
EXPORT_SETTINGS, CLEAR_RECENT = 24482, 24484
BUTTONS = (ABOUT, EXPORT_LANGUAGE, EXPORT_SETTINGS, CLEAR_RECENT)
PAGE = 23044
PRESETS = "21060"
PRESET_FILE, PRESET_NAME = "00130_Quillon_-_FM_-_Loud.qls", "FM - Loud"
# The bass clipper's "Input lowpass frequency" (0 to 150 Hz), set to a value
# no preset holds before the export.
SETTING, SETTING_NAME, SETTING_VALUE = 5313, "Input lowpass frequency", "42"

# The second page: requests to other parts of the program.
SIMULATE_ERROR, COPY_MULTIBAND, PASSWORD_APPLY, HASH_APPLY = 20660, 24797, 21285, 21287
RESET_MEDIANS, TESSEL_RESET, RDS_RESET, DEHUMMER_CLEAR = 24092, 23258, 21478, 20703
MIC_DEHUMMER_CLEAR, VISIT_WEBSITE = 21298, 24172
REQUESTS = (COPY_MULTIBAND, PASSWORD_APPLY, HASH_APPLY, RESET_MEDIANS, TESSEL_RESET, RDS_RESET,
            DEHUMMER_CLEAR, MIC_DEHUMMER_CLEAR, VISIT_WEBSITE, SIMULATE_ERROR)
MB1_DRIVE, MB2_DRIVE = 830, 3185
PASSWORD, HASH = 21284, 21286
TESSEL_RATES = (23257, 24859)
DEHUMMER_ON, DEHUMMER_TRAIN, DEHUMMER_STATUS = 2868, 20702, 23390
MIC_DEHUMMER_ON, MIC_DEHUMMER_TRAIN, MIC_DEHUMMER_STATUS, MIC_ON = 5372, 5381, 23986, 6832
FILTERING = "Filtering based on previous training."
NO_FILTER = "No filter data, please train based on silence with ONLY the disturbing tones present."
# Mains hum (50 Hz and two odd harmonics) over faint noise, both channels.
HUM = "0.1*sin(2*PI*50*t)+0.05*sin(2*PI*150*t)+0.03*sin(2*PI*250*t)+0.002*(random(0)-0.5)"
STREAM_KEY = "00112233445566778899aabbccddeeff"
# How long the window may take to show a change (a loaded machine draws late).
PATIENCE = 30.0

DIALOG = """#!/bin/sh
# The desktop's file dialog as the test answers it: the suggested name (or
# "settings") in the test's folder; every call noted one argument a line.
for a in "$@"; do printf '%s\n' "$a"; done >> "{folder}/dialog.log"
echo >> "{folder}/dialog.log"
name=""
for a in "$@"; do
  case "$a" in --filename=*) name="${{a#--filename=}}" ;; esac
done
# No suggestion: the name an operator would type.
[ -n "$name" ] || name=settings
printf '%s/%s\n' "{folder}/chosen" "$name"
"""


OPENER = """#!/bin/sh
# The desktop's opener: notes who started it and each argument, a line each.
{{ echo "parent=$PPID"; for a in "$@"; do printf 'argument=%s\\n' "$a"; done; }} \\
  >> "{folder}/opened.log"
"""


def stand_in_dialog(folder):
    """A zenity first in PATH that answers as above, and an xdg-open there
    that notes how it was started."""
    os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
    os.makedirs(os.path.join(folder, "chosen"), exist_ok=True)
    for name, text in (("zenity", DIALOG), ("xdg-open", OPENER)):
        path = os.path.join(folder, "bin", name)
        with open(path, "w") as f:
            f.write(text.format(folder=folder))
        os.chmod(path, 0o755)
    os.environ["PATH"] = os.path.join(folder, "bin") + os.pathsep + os.environ.get("PATH", "")


def recent_activations(home):
    """The "_Activated" numbers of the settings file's recent list, by the
    preset file named beside them."""
    path = os.path.join(home, ".quillon.rc")
    if not os.path.exists(path):
        return {}
    names, numbers, inside = {}, {}, False
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.strip()
        if line.startswith("["):
            inside = line == "[Recent presets]"
            continue
        if not inside or "=" not in line:
            continue
        key, value = line.split("=", 1)
        number, _, field = key.partition("_")
        if field == "Name":
            names[number] = value
        elif field == "Activated":
            numbers[number] = value
    return {names.get(n, n): v for n, v in numbers.items()}


def structure(buttons=BUTTONS):
    widgets = [{"widget": [w, -1]} for w in buttons]
    return {"pages": [{"page": [PAGE, -1], "url": "/", "navigationOptions": [{"isHomepage": True}],
                       "pageContents": [{"section": [-1, -1], "sectionContents": [
                           {"menu": [PAGE, -1], "menuWidgets": widgets}]}]}]}


def button_box(point, d):
    """The band of the page across the button at POINT (its pressed look
    shows there)."""
    return d.page[0], point[1] - 8, d.page[2], point[1] + 8


def button_rows(picture, d):
    """The buttons' text runs below the top bar, beside the side bar, top to
    bottom."""
    runs = screen_text.text_runs(picture, box=(d.page[0], 40, d.page[2], d.height))
    rows = {}
    for r in runs:
        rows.setdefault((r.box[1] + r.box[3]) // 2 // 6, []).append(r)
    out = []
    for key in sorted(rows):
        rs = rows[key]
        x0 = min(r.box[0] for r in rs)
        x1 = max(r.box[2] for r in rs)
        y = (min(r.box[1] for r in rs) + max(r.box[3] for r in rs)) // 2
        out.append(((x0 + x1) // 2, y))
    return out


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        stand_in_dialog(session.work)
        d, corner = session.start_on_structure(check, structure())
        start = d.settle(box=d.page)
        session.screenshot("actions-start")
        rows = button_rows(start, d)
        print("     rows", rows)
        check("the page's buttons found", len(rows) >= len(BUTTONS) + 1, rows)
        if len(rows) < len(BUTTONS) + 1:
            return 1
        about, export, export_settings, clear_recent = rows[-len(BUTTONS):]

        # About: the box opens over the page (more than the pressed
        # button's own highlight); Escape closes it.
        d.click(*about)
        d.move(*corner)

        def box_over_page():
            box = d.capture().differs(start, box=(d.page[0], 130, d.page[2], d.height))
            return box if box and box[2] - box[0] > 200 and box[3] - box[1] > 100 else None

        box = xdriver.wait_for(box_over_page, 10)
        session.screenshot("actions-about")
        check("About opens the About box over the page", bool(box), d.capture().differs(start))
        check("the program runs on", program.running())
        if box:
            # The running time: shown at once, and counting on. The box
            # drawn whole first (its one ticking line taken in as it
            # changes), then its next tick waited for.
            first = d.settle(seconds=PATIENCE, box=box, live=(box[2] - box[0], 24))
            later = xdriver.wait_for(lambda: (lambda p: p if p.differs(first, box=box) else None)(
                d.capture()), PATIENCE, pause=0.1) or d.capture()
            session.screenshot("actions-about-later")
            ticked = later.differs(first, box=box)
            print("     About box %r, changed %r" % (box, ticked))
            check("the About box's running time counts on", ticked is not None)
            if ticked is not None:
                line = [r for r in screen_text.text_runs(later, box=box)
                        if r.box[1] <= ticked[1] and r.box[3] >= ticked[3]]
                check("the change is one line of text", ticked[3] - ticked[1] <= 24 and
                      bool(line), ticked)
                check("in the box's left column", ticked[2] <= (box[0] + box[2]) // 2, ticked)
                shown = [r for r in screen_text.text_runs(first, box=box)
                         if r.box[1] <= ticked[3] and r.box[3] >= ticked[1]]
                check("the running time shows when the box opens", bool(shown))
            d.press("Escape")
            gone = xdriver.wait_for(lambda: box_over_page() is None, 10)
            check("Escape closes the About box", bool(gone))

        # Export selected language: the file in the home folder.
        exported = os.path.join(program.home, "Export.qll")
        check("no language file before the press", not os.path.exists(exported))
        d.click(*export)
        d.move(*corner)
        made = xdriver.wait_for(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 10)
        check("Export selected language writes Export.qll", bool(made))
        if made:
            text = open(exported, encoding="utf-8", errors="replace").read()
            check("the file holds the program's texts", "Overview" in text, text[:120])

        # Export current settings: the save dialog asked as the desktop's,
        # the chosen name given the settings extension, the file written.
        loaded = d.request({PRESETS: {"load": PRESET_FILE}}).get(PRESETS, {}).get("value")
        check("a built-in preset loaded through /json", loaded == PRESET_NAME, loaded)
        d.request({str(SETTING): {"new_value": SETTING_VALUE}})
        shown = d.request({str(SETTING): {}})[str(SETTING)]["value_text"].strip()
        check("the value set through /json", shown.startswith(SETTING_VALUE), shown)
        chosen = os.path.join(session.work, "chosen")
        d.click(*export_settings)
        d.move(*corner)
        files = xdriver.wait_for(
            lambda: [f for f in os.listdir(chosen) if f.endswith(".qls") and
                     os.path.getsize(os.path.join(chosen, f)) > 0], 20)
        log_path = os.path.join(session.work, "dialog.log")
        asked = open(log_path).read() if os.path.exists(log_path) else ""
        check("the save dialog is asked with the settings title",
              "--save" in asked.split("\n") and
              "--title=Choose a Corvane Quillon settings file name to save to" in asked, asked)
        check("Export current settings writes the chosen file with the .qls extension",
              bool(files), os.listdir(chosen))
        if files:
            text = open(os.path.join(chosen, files[0]), encoding="utf-8", errors="replace").read()
            values = [l.split("=", 1)[1] for l in text.splitlines()
                      if l.startswith(SETTING_NAME + "=")]
            check("the file holds the settings with the value just set",
                  "Software name=Corvane Quillon" in text and
                  any(v.split(".")[0] == SETTING_VALUE for v in values), values[:3])
        code = program.stop()
        check("stopped cleanly", code == 0, code)
        before = recent_activations(program.home)
        numbers = [int(v) for v in before.values() if v.lstrip("-").isdigit()]
        check("the loaded preset is the latest of the recent list after a stop",
              PRESET_FILE in before and int(before[PRESET_FILE]) >= 0 and
              int(before[PRESET_FILE]) == max(numbers), before)

        # Clear recent presets: every entry of the list reads -1 after it.
        d, corner = session.start_on_structure(check, structure())
        start = d.settle(box=d.page)
        rows = button_rows(start, d)
        check("the page's buttons found again", len(rows) >= len(BUTTONS) + 1, rows)
        if len(rows) >= len(BUTTONS) + 1:
            check("the press on Clear recent presets is taken",
                  d.press_seen(*rows[-1], button_box(rows[-1], d), corner))
        code = program.stop()
        check("stopped cleanly after Clear recent presets", code == 0, code)
        after = recent_activations(program.home)
        check("Clear recent presets leaves every recent entry at -1",
              bool(after) and all(v == "-1" for v in after.values()), after)
        request_rows(check, session)
    return 1 if check.failures else 0


def item(d, number):
    return d.request({str(number): {}}).get(str(number), {})


def request_rows(check, session):
    """The second page's table, pressed in the window one by one."""
    program = session.program
    hum = os.path.join(session.work, "hum.wav")
    made = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                           "lavfi", "-i", "aevalsrc=%s|%s:s=48000:d=20" % (HUM, HUM), "-c:a",
                           "pcm_s16le", hum]).returncode == 0
    check("the hum file made", made)
    program_session.configure_ffmpeg_input(program, hum)
    with open(os.path.join(program.home, ".quillon.rc"), "a") as f:
        f.write("[Soundcard - Input 2]\nEnabled=1\nInput 2 Mode=The VOXIL\n"
                "Device ID=Stream or file (via FFmpeg)\nStream URI=%s\n" % hum)
    d, corner = session.start_on_structure(check, structure(REQUESTS))
    # The microphone processor's first microphone, as an operator switches
    # it on: its dehummer's button then stands on the page.
    d.request({str(MIC_ON): {"new_value": "1"}})
    check("the microphone is on", item(d, MIC_ON).get("value") == "1", item(d, MIC_ON))
    # Waited for: the dehummer's button joins the page once the change
    # reaches the window.
    start = xdriver.wait_for(lambda: (lambda p: p if len(button_rows(p, d)) >= len(REQUESTS) + 1
                                      else None)(d.settle(box=d.page)), PATIENCE, pause=0.3) or \
        d.settle(box=d.page)
    session.screenshot("actions-requests")
    rows = button_rows(start, d)
    print("     rows", rows)
    check("the request buttons found", len(rows) >= len(REQUESTS) + 1, rows)
    if len(rows) < len(REQUESTS) + 1:
        program.stop()
        return
    log = os.path.join(program.run, "Quillon_Exceptions_Log.txt")

    def read_log():
        return open(log, errors="replace").read() if os.path.exists(log) else ""

    def set_value(number, value):
        d.request({str(number): {"new_value": value}})

    def status(which=DEHUMMER_STATUS):
        return item(d, which).get("value")

    def train_dehummer(on=DEHUMMER_ON, train=DEHUMMER_TRAIN, which=DEHUMMER_STATUS,
                       clear=DEHUMMER_CLEAR):
        """A few seconds of training on the hum, ended as an operator ends it:
        the statistics of what was collected become the filter."""
        set_value(on, "1")
        set_value(train, "1")
        time.sleep(6)
        set_value(train, "0")
        learned = xdriver.wait_for(lambda: status(which) == FILTERING, 60)
        check("dehummer %d learned a filter from the hum" % clear, learned is not None and
              item(d, clear).get("enabled") == "1", status(which))

    opened = os.path.join(session.work, "opened.log")

    def opener_calls():
        return open(opened).read().split("\n\n")[0].splitlines() if os.path.exists(opened) else []

    # (button, what to set first, what the program then shows: a list of
    # (check's name, good, detail)).
    table = [
        (COPY_MULTIBAND, lambda: set_value(MB1_DRIVE, "3"),
         lambda: [("Multiband 2's drive is Multiband 1's",
                   xdriver.wait_for(lambda: item(d, MB2_DRIVE).get("value") ==
                                    item(d, MB1_DRIVE).get("value"), 5) is not None,
                   (item(d, MB1_DRIVE).get("value"), item(d, MB2_DRIVE).get("value")))]),
        (PASSWORD_APPLY, lambda: set_value(PASSWORD, "correct horse"),
         lambda: [("the password is emptied and the button waits for a new one",
                   xdriver.wait_for(lambda: item(d, PASSWORD).get("value") == "" and
                                    item(d, PASSWORD_APPLY).get("enabled") == "0", 20)
                   is not None, (item(d, PASSWORD), item(d, PASSWORD_APPLY)))]),
        (HASH_APPLY, lambda: set_value(HASH, STREAM_KEY),
         lambda: [("the typed key is taken: the button waits for a new one",
                   xdriver.wait_for(lambda: item(d, HASH_APPLY).get("enabled") == "0", 5)
                   is not None, item(d, HASH_APPLY))]),
        (RESET_MEDIANS, lambda: None,
         lambda: [("the multiband settings stay", item(d, MB2_DRIVE).get("value") ==
                   item(d, MB1_DRIVE).get("value"), item(d, MB2_DRIVE))]),
        (TESSEL_RESET, lambda: None,
         lambda: [("both MPX-over-IP rates wait for data",
                   xdriver.wait_for(lambda: all(
                       item(d, r).get("value") == "Waiting for sufficient data"
                       for r in TESSEL_RATES), PATIENCE) is not None,
                   [item(d, r) for r in TESSEL_RATES])]),
        (RDS_RESET, lambda: None, lambda: [("the RDS reset is taken", program.running())]),
        (DEHUMMER_CLEAR, train_dehummer,
         lambda: [("the learned filter is dropped",
                   xdriver.wait_for(lambda: status() == NO_FILTER, 10) is not None, status()),
                  ("and the clear waits for a new training",
                   item(d, DEHUMMER_CLEAR).get("enabled") == "0", item(d, DEHUMMER_CLEAR))]),
        (MIC_DEHUMMER_CLEAR,
         lambda: train_dehummer(MIC_DEHUMMER_ON, MIC_DEHUMMER_TRAIN, MIC_DEHUMMER_STATUS,
                                MIC_DEHUMMER_CLEAR),
         lambda: [("the microphone's learned filter is dropped",
                   xdriver.wait_for(lambda: status(MIC_DEHUMMER_STATUS) == NO_FILTER, 10)
                   is not None, status(MIC_DEHUMMER_STATUS)),
                  ("and its clear waits for a new training",
                   item(d, MIC_DEHUMMER_CLEAR).get("enabled") == "0",
                   item(d, MIC_DEHUMMER_CLEAR)),
                  ("the programme's dehummer is left as it was",
                   status() == NO_FILTER, status())]),
        (VISIT_WEBSITE, lambda: None,
         lambda: [("the opener is started by the program with the web address alone",
                   xdriver.wait_for(lambda: len(opener_calls()) >= 2, 10) is not None and
                   opener_calls()[0] == "parent=%d" % program.process.pid and
                   len(opener_calls()) == 2 and
                   opener_calls()[1].split("=", 1)[1].split("://")[0] in ("http", "https"),
                   opener_calls())]),
        (SIMULATE_ERROR, lambda: None,
         lambda: [("the exceptions log tells the simulated error and its signal",
                   xdriver.wait_for(lambda: "Simulated error" in read_log(), 10) is not None and
                   "SIGSEGV" in read_log(), read_log()[-300:])]),
    ]
    places = dict(zip(REQUESTS, rows[-len(REQUESTS):]))
    for button, before, shows in table:
        before()
        check("%d pressed in the window: the press is taken" % button,
              d.press_seen(*places[button], button_box(places[button], d), corner))
        for name, good, *detail in shows():
            check("%d pressed in the window: %s" % (button, name), good, *detail)
        check("%d pressed in the window: the program runs on" % button, program.running() and
              item(d, SETTING).get("type") == "float", item(d, SETTING))
    code = program.stop()
    check("stopped cleanly after the requests", code == 0, code)
    saved = open(os.path.join(program.home, ".quillon.rc"), errors="replace").read()
    check("the settings file holds the activated key", "Stream hash key=" + STREAM_KEY in saved,
          [l for l in saved.splitlines() if l.startswith("Stream hash key")])
    check("and never the password", "correct horse" not in saved)


if __name__ == "__main__":
    sys.exit(main())
