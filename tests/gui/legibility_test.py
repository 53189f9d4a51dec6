#!/usr/bin/env python3
"""Legibility of the running program's window, read from screenshots.

legibility_test.py QUILLON: the program under a private Xvfb at 1424x872
with a fresh home folder. Every text run found on every page the top bar
opens keeps at least 4.5:1 luminance contrast against its ground (measured
on the screen, screen_text.py); a switch's caption reads the same ON as OFF;
the "Skin & sizes" colours of a fresh settings file are the window's own,
and one set through "/json" recolours the window at once with every text
still legible on it. The side bar's status items (on at a first start)
show their captions whole (no "...") on lines of their own; hidden
with their toggle, they move to the window's bottom row, where no two
texts run into each other. Last, the
program, on two processing threads, is held to one processor core beside a
busy loop, so its CPU meter reads past 80 % (its red zone) and its bar turns
red, and every text run, the meter's end among them, stays legible on both
skins.
"""

import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver

MIN_CONTRAST = 4.5
SWITCH = 9911  # "Legacy cleanup method", on one of the top bar's pages
SKIN = {8583: "821E82", 8584: "00D2FF", 8585: "FF6400", 8586: "000000", 8587: "FFFFFF"}
BACKGROUND = 8586
FADE = 8588
CPU = 20665  # "CPU usage", the side bar's first status item
THREADS = 4042  # "CPU threads"
LINE = 26  # the tallest single line of the side bar's texts
# How long a starved processing thread may take to drive the CPU meter red:
# far more than its history takes to fill with starved blocks.
RED_PATIENCE = 300
# Red pixels a bar in its red zone adds at the least (a short bar: 80 % of
# the side bar's meter, a few rows high).
RED_BAR = 150


def worst(runs):
    return min(runs, key=lambda r: r.contrast) if runs else None


def changed_rows(a, b, page):
    """The first and last rows of the page area where two pictures differ, or None."""
    x0, y0, x1, y1 = page
    rows = [y for y in range(y0, y1)
            if a.pixels[y * a.width + x0:y * a.width + x1] != b.pixels[y * b.width + x0:
                                                                        y * b.width + x1]]
    return (rows[0], rows[-1]) if rows else None


def hold_to_one_core(pid):
    """Every thread of the program onto one core, under the normal policy (a
    processing thread that runs in real time would not yield to the loops);
    returns a function that adds a busy loop there and holds the threads
    again (one the program makes later, a processing thread made anew,
    would otherwise run free on another core). The processing threads also
    get the idle policy: a thread that wakes for a block and sleeps again
    otherwise takes its block ahead of the loops, whatever its weight, on
    the kernel's wake-up preemption (at nice 10 a CI machine's read 74 %
    beside sixteen loops); an idle-policy thread preempts none of them and
    gets a sliver of the core, so its blocks come late as a starved
    machine's would. The window's and the web server's threads keep their weight, so
    the meter is still drawn and "/json" still answers."""
    core = min(os.sched_getaffinity(pid))

    def hold():
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                os.sched_setaffinity(int(tid), {core})
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    processing = f.read().startswith("Processing")
                os.sched_setscheduler(int(tid), os.SCHED_IDLE if processing else os.SCHED_OTHER,
                                      os.sched_param(0))
            except OSError:
                pass

    spin = "import os\nos.sched_setaffinity(0, {%d})\nwhile True: pass\n" % core

    def add_loop():
        hold()
        return subprocess.Popen([sys.executable, "-c", spin])

    hold()
    return add_loop


def red_pixels(picture):
    """Pixels of a pure red (the meter's red zone on either skin, made
    legible by darkening or lightening it), not orange nor the window's
    other colours."""
    count = 0
    for y in range(picture.height):
        for r, g, b in picture.row(y, 0, picture.width):
            if r >= 100 and 4 * g <= r and 4 * b <= r:
                count += 1
    return count


def cpu_reading(d):
    """The CPU meter's reading in percent, or None."""
    try:
        record = d.request({str(CPU): {}}).get(str(CPU), {})
        return float(record.get("main")) * 100.0
    except (OSError, ValueError):  # a starved program may not answer in time
        return None
    except (AttributeError, TypeError):  # nor answer in full
        return None


def bottom_row(check, session, d, side_runs, side):
    """The navigation tree hidden with its toggle (the side bar's top row):
    the status items move to a row at the window's bottom. It holds the
    side bar's texts (captions, readings, scale labels, an error text),
    so none of its text runs is wider than the side bar's widest: a wider
    one is texts run into each other ("CPU usage65.2 %", a scale's labels
    "25%50%75%" in a meter squeezed to its least). Each legible. The
    toggle stays where it was (hiding it with the rest left nothing in the
    window to show the bar again): a second press there brings the side
    bar's items back and empties the bottom row."""
    toggle = min(side_runs, key=lambda r: r.box[1])
    x0, y0, x1, y1 = toggle.box
    press = ((x0 + x1) // 2, (y0 + y1) // 2)
    box = (0, d.height - 100, d.width, d.height)

    def bottom_runs():
        return screen_text.text_runs(d.capture(), box=box)

    d.click(*press)
    d.move(d.width - 1, d.height - 1)
    moved = xdriver.wait_for(lambda: len(bottom_runs()) >= 5, 30, pause=0.3)
    check("the toggle moves the status items to the bottom row", bool(moved))
    # Read once the row's layout holds: as many text runs on two pictures
    # running (its readings tick, its items stay).
    counts = [None]

    def laid_out():
        before, counts[0] = counts[0], len(bottom_runs())
        return counts[0] >= 5 and counts[0] == before

    xdriver.wait_for(laid_out, 30, pause=0.5)
    picture = session.screenshot("bottom-row")
    runs = screen_text.text_runs(picture, box=box)
    widest_side = max(r.box[2] - r.box[0] for r in side_runs)
    wide = [r for r in runs if r.box[2] - r.box[0] > widest_side + 4]
    check("no bottom row text run into another (none wider than the side bar's widest, %d px)"
          % widest_side, not wide, "; ".join(map(repr, wide)))
    low = [r for r in runs if r.contrast < MIN_CONTRAST]
    check("every bottom row text legible", not low, "; ".join(map(repr, low)))
    left = screen_text.text_runs(picture, box=side)
    kept = [r for r in left if r.box[1] < y1 and r.box[3] > y0]
    below = [r for r in left if r.box[1] >= y1 + 4 and r.box[3] <= box[1]]
    check("hidden, the side bar keeps its toggle where it was, alone", kept and not below,
          "; ".join(map(repr, below)) or "no toggle")
    d.click(*press)
    d.move(d.width - 1, d.height - 1)
    back = xdriver.wait_for(lambda: not bottom_runs(), 30, pause=0.3)
    check("a second press on the toggle empties the bottom row", bool(back))
    items = screen_text.text_runs(d.settle(seconds=5, box=d.page), box=side)
    check("... and shows the side bar's items again", len(items) >= 5, len(items))


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        check("program started", program.start())
        d = program.driver
        d.move(d.width - 1, d.height - 1)

        # A fresh settings file holds the window's own skin.
        for item, colour in SKIN.items():
            value = xdriver.request_value(d, item)
            check("skin colour %d of a fresh settings file" % item, value == colour, value)
        fade = d.request({str(FADE): {}}).get(str(FADE), {}).get("value_text")
        check("block intensity of a fresh settings file", fade == "15 %", fade)

        # The status items at the bottom, from the overview a first start
        # shows (no sub-page bar above the side bar: its toggle is its top).
        if d.page[0] > 0:
            side = (0, xdriver.TOP_BAR + 2, d.page[0], d.height)
            first = d.settle(seconds=10, box=d.page)
            bottom_row(check, session, d, screen_text.text_runs(first, box=side), side)

        # A switch ON reads as well as OFF (ON is not the disabled look). The
        # page that shows it is the one whose picture changes with it; its
        # caption is the widest text run on the rows that change.
        page = d.page
        top = sorted((r for r in screen_text.text_runs(d.settle(seconds=10, box=page),
                                                       box=(0, 0, d.width, 34))),
                     key=lambda r: r.box[0])
        inks = {}
        for entry in top[:-1]:
            x0, y0, x1, y1 = entry.box
            d.click((x0 + x1) // 2, (y0 + y1) // 2)
            d.move(d.width - 1, d.height - 1)
            pictures = {}
            for state in ("1", "0"):
                # Waited for: the page that shows the switch redraws with it
                # (a page without it gives its picture after the bound).
                shown = d.settle(seconds=10, box=page)
                d.request({str(SWITCH): {"new_value": state}})
                pictures[state] = d.redrawn(shown, seconds=10, box=page)
            rows = changed_rows(pictures["1"], pictures["0"], page)
            if not rows:
                continue
            session.screenshot("switch-page")
            for state, picture in pictures.items():
                runs = [r for r in screen_text.text_runs(picture, box=page)
                        if r.box[1] <= rows[1] + 4 and r.box[3] >= rows[0] - 4]
                inks[state] = max(runs, key=lambda r: r.box[2] - r.box[0]) if runs else None
            break
        for state in ("1", "0"):
            caption = inks.get(state)
            check("switch caption found with the switch %s" % ("ON" if state == "1" else "OFF"),
                  caption is not None)
            if caption is not None:
                check("switch caption legible %s" % ("ON" if state == "1" else "OFF"),
                      caption.contrast >= MIN_CONTRAST, repr(caption))
        if inks.get("1") and inks.get("0"):
            on, off = inks["1"].contrast, inks["0"].contrast
            check("ON caption not dimmed against OFF", on >= off * 0.9, "%.2f vs %.2f" % (on, off))

        # Every page of the top bar.
        start = session.screenshot("start")

        # The side bar's status items: whole captions, one line each.
        side = (0, xdriver.TOP_BAR + 2, d.page[0], d.height) if d.page[0] > 0 else None
        check("the side bar shows at a first start", side is not None, d.page)
        if side is not None:
            runs = screen_text.text_runs(start, box=side)
            cut = [r for r in runs if screen_text.ellipsis_in(start, r)]
            tall = [r for r in runs if r.box[3] - r.box[1] > LINE]
            check("side bar texts found", len(runs) >= 5, len(runs))
            check("no side bar caption cut to \"...\"", not cut, "; ".join(map(repr, cut)))
            check("no side bar text drawn over another", not tall, "; ".join(map(repr, tall)))
        bar = sorted((r for r in screen_text.text_runs(start, box=(0, 0, d.width, 34))),
                     key=lambda r: r.box[0])
        check("top bar entries found", len(bar) >= 6, len(bar))
        all_runs = []
        pages = 0
        # The last entry is the bypass switch, not a page.
        for index, entry in enumerate(bar[:-1]):
            x0, y0, x1, y1 = entry.box
            shown = d.capture()
            d.click((x0 + x1) // 2, (y0 + y1) // 2)
            d.move(d.width - 1, d.height - 1)
            # The page waited for (the one shown already gives its picture
            # after the bound).
            picture = d.redrawn(shown, seconds=10, box=page)
            session.screenshot("page-%02d" % index)
            runs = screen_text.text_runs(picture)
            if runs:
                pages += 1
            all_runs += runs
            low = [r for r in runs if r.contrast < MIN_CONTRAST]
            check("page %d (top bar entry at x %d): every text run legible" % (index, x0),
                  not low, "; ".join(map(repr, low[:5])))
        lowest = worst(all_runs)
        print("     %d text runs on %d pages; worst %r" % (len(all_runs), pages, lowest))

        # A skin colour set from outside recolours the window live.
        d.request({str(BACKGROUND): {"new_value": "E8E8E0"}})
        ground = xdriver.wait_for(lambda: d.capture().at(d.width - 20, d.height - 20) ==
                                  (0xE8, 0xE8, 0xE0), 30)
        check("background colour applied live", bool(ground),
              d.capture().at(d.width - 20, d.height - 20))
        picture = d.settle(seconds=10, box=page)
        session.screenshot("light-skin")
        runs = screen_text.text_runs(picture)
        low = [r for r in runs if r.contrast < MIN_CONTRAST]
        check("every text run legible on a light background", runs and not low,
              "; ".join(map(repr, low[:5])) or "no text found")
        print("     light skin: worst %r" % worst(runs))

        # The CPU meter in its red zone, on the light skin and the dark one.
        # The meter shows the busiest processing thread's share of wall time
        # outside its waits for a next block, over its last 256 blocks (some
        # 24 s at first), both sums starting at one second. Starved, its
        # next block is there as soon as it is done with one: nearly all its
        # time counts, the waits for the other thread's block and for a
        # processor among it, and its share climbs towards 99 % on any
        # machine (it counts wall time), past 80 % once its starved blocks
        # outweigh the history before them, within a minute or two. One loop
        # starves it as well as many. Two threads, as a machine of two
        # processors or more starts with (set: a smaller one runs them too).
        d.request({str(THREADS): {"new_value": "2"}})
        check("two processing threads chosen", d.value(THREADS) == "2", d.value(THREADS))
        reds_before = red_pixels(d.capture())
        add_loop = hold_to_one_core(program.process.pid)
        loops = []
        try:
            loops.append(add_loop())
            began = time.monotonic()
            red = xdriver.wait_for(lambda: (cpu_reading(d) or 0) > 80.0, RED_PATIENCE, pause=0.5)
            print("     CPU %s %% %.0f s after the loop started" %
                  (cpu_reading(d), time.monotonic() - began))
            check("CPU meter driven into its red zone", bool(red), cpu_reading(d))
            # Its share still climbing: past 85 % it stays red through the
            # pictures.
            if red:
                xdriver.wait_for(lambda: (cpu_reading(d) or 0) > 85.0, RED_PATIENCE, pause=0.5)
            # Past 80 % the bar itself turns red: the picture gains a bar's
            # worth of red pixels it did not have (a meter left orange, or
            # drawn in any other colour, adds none). Waited for: the window
            # shares the core with the loops and draws late.
            xdriver.wait_for(lambda: red_pixels(d.capture()) >= reds_before + RED_BAR, 30,
                             pause=0.5)
            reds = red_pixels(d.capture())
            check("the CPU meter's bar drawn red in its red zone", reds >= reds_before + RED_BAR,
                  "%d red pixels, %d before" % (reds, reds_before))
            for name, ground in (("light", "E8E8E0"), ("dark", "000000")):
                d.request({str(BACKGROUND): {"new_value": ground}})
                rgb = tuple(int(ground[k:k + 2], 16) for k in (0, 2, 4))
                xdriver.wait_for(lambda: d.capture().at(d.width - 20, d.height - 20) == rgb, 30,
                                 pause=0.5)
                # The whole window redrawn in the skin: the page area still
                # but for its readings (and the side bar's meters, which move
                # on).
                picture = d.settle(seconds=10, box=page, live=(400, 60))
                session.screenshot("cpu-red-" + name)
                runs = screen_text.text_runs(picture)
                low = [r for r in runs if r.contrast < MIN_CONTRAST]
                check("every text run legible with the CPU meter red, %s skin" % name,
                      runs and not low, "; ".join(map(repr, low[:5])) or "no text found")
                print("     CPU %s %%, %s skin: worst %r" % (cpu_reading(d), name, worst(runs)))
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()
        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
