#!/usr/bin/env python3
"""While the window shows nothing that moves and no setting changes, no
image data goes to the X server.

idle_test.py QUILLON: the program under a private Xvfb, its FFmpeg input
playing a 1 kHz tone whose level swells and falls, on a structure file of two pages: the start page
holds a switch, a text entry and a hex number entry (nothing live), the
second the input level meter. The navigation side bar and the status
items (the CPU meters that move whatever the input) are set off through
their settings ("Navigation menu location" disabled, "Mini-meters
location" disabled), as a station that wants a quiet window sets them.
Every request the window's X connection sends is recorded through the X
RECORD extension; the image requests (PutImage, ShmPutImage, RENDER):
- on the start page, idle: none;
- a switch on it changed through "/json": image data (the recording sees
  the change), at most a quarter of the page's pixels (the switch's row,
  not the page), then idle again: none;
- on the meter page with the tone playing: image data every frame (the
  recording sees what the window draws; waited for, not counted over 3 s).
"""

import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver

IDLE_PAGE, METER_PAGE = 23044, 20076
SWITCH = 8276  # "Show median levels"
TEXT, PI_CODE = 20855, 119
INPUT_METER = 20300
# The window's own settings (the web views do not see them).
QUIET_WINDOW = ("[Quillon Configuration]\nNavigation menu location=NoMenu\n"
                "MiniInfo location=NoMiniInfo\n")
SECONDS = 3.0
TONE_SECONDS = 90
# A tone whose level swells and falls once every 1.4 s: a meter reading it
# moves all the time (a steady tone's bar would stand still).
WAVE = "0.5*(0.6+0.4*sin(2*PI*0.7*t))*sin(2*PI*1000*t)"


def structure():
    page = program_session.structure_page
    return {"pages": [page(IDLE_PAGE, "/", [SWITCH, TEXT, PI_CODE], True),
                      page(METER_PAGE, "/meter", [INPUT_METER])]}


def summary(images):
    pixels = sum(i[1] * i[2] for i in images)
    return "%d image requests, %d pixels" % (len(images), pixels), pixels


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        tone = os.path.join(session.work, "tone.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=%s|%s:s=48000:d=%d" % (WAVE, WAVE, TONE_SECONDS),
                        "-c:a", "pcm_s16le", tone], check=True)
        program_session.configure_ffmpeg_input(program, tone)
        with open(os.path.join(program.home, ".quillon.rc"), "a") as f:
            f.write(QUIET_WINDOW)
        d, corner = session.start_on_structure(check, structure())
        if not xdriver.record_available(d):
            print("the X server has no RECORD extension: skipped")
            return program_session.SKIP
        window = xdriver.find_window(d)
        check("the program's window found", window != 0)
        if not window:
            return 1
        idle = d.settle(seconds=20, still=1.5)
        check("no side bar beside the page",
              d.page == (0, xdriver.TOP_BAR) + xdriver.window_edges(idle), d.page)
        session.screenshot("idle-page")
        record = xdriver.RequestRecord(d, window)
        area = d.width * d.height
        page_pixels = (d.page[2] - d.page[0]) * (d.page[3] - d.page[1])

        # --- Idle: nothing moves, nothing changes.
        images = record.record(SECONDS)
        text, _ = summary(images)
        print("     idle page, %g s: %s; all requests %s" % (SECONDS, text, sorted(
            record.requests.items())))
        check("idle: no image data for %g s" % SECONDS, not images, "%s: %s" % (text, images[:3]))

        # --- A changed setting sends what it changed, then nothing.
        before = xdriver.request_value(d, SWITCH)
        record.start()
        d.request({str(SWITCH): {"new_value": "0" if before == "1" else "1"}})
        # Until the change has come and the window stands still again: a
        # loaded machine may take longer than any fixed wait.
        xdriver.wait_for(lambda: record.images, 30, pause=0.1)
        d.settle(seconds=10, still=1.0)
        record.stop()
        text, pixels = summary(record.images)
        print("     the switch changed: %s (%.1f %% of the window, %.1f %% of the page)" % (
            text, 100.0 * pixels / area, 100.0 * pixels / page_pixels))
        check("a changed switch sends its picture", pixels > 0, text)
        # What changed is the switch's row, not the page: a layout that sized
        # the page at one width and then at another sent it nearly whole.
        check("a changed switch sends at most a quarter of the page",
              pixels <= page_pixels // 4, "%s: %s" % (text, record.images[:6]))
        d.settle(seconds=10, still=1.0)
        images = record.record(SECONDS)
        text, _ = summary(images)
        print("     idle again: %s" % text)
        check("idle again: no image data for %g s" % SECONDS, not images,
              "%s: %s" % (text, images[:3]))

        # --- The meter page with the tone: image data each frame.
        bar = sorted(screen_text.text_runs(idle, box=(0, 0, d.width, xdriver.TOP_BAR)),
                     key=lambda r: r.box[0])
        pages = [r for r in bar if r.box[0] > 200 and r.box[2] < d.width * 3 // 4]
        check("the two pages in the top bar", len(pages) == 2, [r.box for r in pages])
        if len(pages) == 2:
            second = pages[1].box
            d.click((second[0] + second[2]) // 2, (second[1] + second[3]) // 2)
            d.move(*corner)
            moving = xdriver.wait_for(
                lambda: (lambda p: p if p.differs(idle) is not None else None)(d.capture()), 30,
                pause=0.2)
            check("the meter page opened", moving is not None)
            session.screenshot("meter-page")
            # 30 frames a second: most of them carry the moving bar, so the
            # requests of 3 s come within a few seconds. The recording waits
            # for them rather than counting a fixed time: a loaded machine
            # draws fewer frames, and a window that sends nothing for a
            # moving meter still sends none in a minute.
            wanted = int(SECONDS * 10)
            record.start()
            began = time.monotonic()
            xdriver.wait_for(lambda: len(record.images) > wanted, 60, pause=0.1)
            took = time.monotonic() - began
            record.stop()
            images = list(record.images)
            text, pixels = summary(images)
            print("     meter page with the tone, %.1f s: %s" % (took, text))
            check("moving meters: image data keeps coming (over %d requests)" % wanted,
                  len(images) > wanted, text)
        record.close()

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
