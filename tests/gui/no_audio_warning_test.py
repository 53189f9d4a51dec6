#!/usr/bin/env python3
"""The program warns of an input that stays silent, and takes the warning
back once programme flows.

no_audio_warning_test.py QUILLON: the program under a private Xvfb on a
structure file of one small page, its FFmpeg input playing a file of
75 s of digital silence and then a 1 kHz tone at -6 dBFS (as an input
left unplugged and then connected). The settings file keeps "Warn me" for
the no input warning (the other measured warnings ticked away, as in every
window test). Checks:
1. "/json" reads the warning's linked choice as "Warn me";
2. no notice in the first 45 s of the input (the rule waits for a minute
   of silence);
3. the notice stands over the page within 100 s of the input;
4. it is gone again within 40 s of the tone's start (the first loud reading
   clears the flag), not before the tone, and stays gone;
5. (beside 1-4, a program of its own) with the FFmpeg input chosen and no
   address typed yet (nothing to play:
   the input's status says so), no notice in 90 s: only silence from a
   source that delivers counts.
The pictures go to QL_GUI_SHOTS when it is set (no-audio-shown,
no-audio-cleared).
"""

import os
import subprocess
import sys
import time

import program_session
from warning_test import notice_box

PAGE = 23044
ROWS = (2607,)
DONT_SHOW = 6726  # "Don't show no input warning", the linked choice
DONT_SHOW_ENTRY = "Don't show no input warning"
SILENCE_SECONDS = 75
# How much longer than the input's time a watch may take on a loaded machine.
PATIENCE = 60.0
# What the program's log says when its input stalls or loses audio.
INPUT_TROUBLE = ("underrun", "Restarting FFmpeg", "returns samples", "not returned any samples",
                 "was ignored due to a timeout", "Obtaining audio buffer timed out")


def make_input(path):
    graph = ("anullsrc=r=48000:cl=stereo:d=%d[a];"
             "sine=f=1000:r=48000:d=60,volume=0.5,aformat=channel_layouts=stereo[b];"
             "[a][b]concat=n=2:v=0:a=1" % SILENCE_SECONDS)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-filter_complex", graph, "-c:a",
                    "pcm_s16le", path], check=True)


def main():
    check = program_session.Checks()
    if sys.argv[2:] == ["--no-source"]:
        no_source_yet(check)
        return 1 if check.failures else 0
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    # The run with no source watches 90 s of nothing: it runs beside the
    # first one, in a process (and so a display and a program) of its own.
    beside = subprocess.Popen([sys.executable, os.path.abspath(__file__), sys.argv[1],
                               "--no-source"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
    try:
        silence_then_tone(check)
    finally:
        try:
            out, _ = beside.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            beside.kill()
            out, _ = beside.communicate()
        print(out, end="", flush=True)
    check("the run with no source passed", beside.returncode == 0, beside.returncode)
    return 1 if check.failures else 0


def silence_then_tone(check):
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        source = os.path.join(session.work, "silence-then-tone.wav")
        make_input(source)
        program_session.configure_ffmpeg_input(program, source)
        program.warned = (DONT_SHOW_ENTRY,)
        d, corner = session.start_on_structure(
            check, {"pages": [program_session.structure_page(PAGE, "/", list(ROWS), home=True)]})
        choice = d.request({str(DONT_SHOW): {}}).get(str(DONT_SHOW), {}).get("value_text")
        check("the warning's choice reads \"Warn me\" through /json", choice == "Warn me", choice)

        # The page's own ground where a notice's would stand: a notice is a
        # panel of another ground there.
        page = d.capture()
        page_ground = page.at(page.width // 4 + 4, page.height // 5 + 4)

        def notice():
            d.move(*corner)
            box, ground = notice_box(d.capture())
            return box if box is not None and ground != page_ground else None

        # The times are the input's (how far into the file the program
        # is), not the clock's: a loaded machine starts and feeds late. The
        # clock bounds each watch only against an input that stopped.
        fed = lambda: program_session.fed_seconds(program)

        def watch(until, test, patience):
            """TEST polled until it holds or the input is UNTIL seconds in."""
            end = time.monotonic() + patience
            while fed() < until and time.monotonic() < end:
                got = test()
                if got is not None:
                    return got
                time.sleep(0.5)
            return None

        early = watch(45, notice, 45 + PATIENCE)
        check("no notice in the first 45 s", early is None, early)
        check("the input is 45 s in", fed() >= 45, "%.1f s" % fed())
        watched = time.monotonic()
        shown = watch(100, notice, 100 + PATIENCE)
        at = fed()
        session.screenshot("no-audio-shown")
        check("the no audio notice stands over the page after a minute of silence",
              shown is not None, "%.1f s" % at)
        print("     shown %.1f s into the input" % at)
        if shown is None:
            # What the program said of its input meanwhile (a buffer run
            # dry, a source started again, audio it could not take in
            # time): the minute counts only the silence it took.
            said = [line for line in program.output().splitlines()
                    if any(word in line for word in INPUT_TROUBLE)]
            print("     watched %.1f s of the clock; the program's words on its input:\n%s" %
                  (time.monotonic() - watched, "\n".join(said[-20:]) or "(none)"))
            return
        gone_at = watch(SILENCE_SECONDS + 40, lambda: fed() if notice() is None else None,
                        SILENCE_SECONDS + 40 + PATIENCE)
        session.screenshot("no-audio-cleared")
        check("the notice is gone once the tone flows", gone_at is not None)
        if gone_at is not None:
            print("     gone %.1f s into the input" % gone_at)
            check("it was not gone before the tone", gone_at > SILENCE_SECONDS - 10,
                  "%.1f s" % gone_at)
            # Over a few seconds after it was seen to go.
            time.sleep(5)
            check("and stays gone", notice() is None)
        code = program.stop()
        check("program stopped cleanly", code == 0, code)


def no_source_yet(check):
    """The FFmpeg input without an address: the operator has given no source
    yet, and no warning about its silence lies over the page."""
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        program_session.configure_ffmpeg_input(program, "")
        program.warned = (DONT_SHOW_ENTRY,)
        d, corner = session.start_on_structure(
            check, {"pages": [program_session.structure_page(PAGE, "/", list(ROWS), home=True)]})
        started = time.monotonic()
        page = d.capture()
        page_ground = page.at(page.width // 4 + 4, page.height // 5 + 4)
        shown = None
        while time.monotonic() - started < 90 and shown is None:
            d.move(*corner)
            box, ground = notice_box(d.capture())
            shown = box if box is not None and ground != page_ground else None
            time.sleep(0.5)
        session.screenshot("no-audio-no-source")
        check("no address typed: no notice in 90 s", shown is None,
              "shown %.1f s after the start" % (time.monotonic() - started))
        code = program.stop()
        check("no-source run stopped cleanly", code == 0, code)


if __name__ == "__main__":
    sys.exit(main())
