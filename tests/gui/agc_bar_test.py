#!/usr/bin/env python3
"""The gain bars drawn on dB scales follow their gains while programme plays.

agc_bar_test.py QUILLON: for each bar of the table (the legacy AGC's first
band, the single-band compressor, the bass clipper, the classic multiband's
first band, the noise gate's fourth band, the post-AGC compressor in its
digital and analog styles, the wideband compressor, the microphone's wideband
compressor, the bass AGC, the final clipper) the program under a private Xvfb,
its FFmpeg input reading a programme that makes the bar's stage work (hot
pink noise whose level swells and falls every few seconds; for the bass
clipper and the bass AGC the same with its bass raised, for the classic
multiband 20 dB lower, for the noise gate noise swept by 60 dB, for the
microphone's compressor the same programme on the second input as the
microphone too, for the
final clipper's bass clip threshold a band of mids swelling over it), and a
structure file whose only page holds the bar (and, for the AGC, the
post-AGC compressor and the bass AGC, the AGC's switch). The AGC is
switched on by a click on its switch, as a user does; the other stages are
switched on and set up through "/json" before the watch (a fresh settings
file leaves their speeds and band edges at 0, where they never act, and
the advanced clipper off). Each bar is a
gain-reduction bar on a dB scale (36 dB for the AGC's and the bass AGC's,
24 dB for the post-AGC and wideband compressors', 12 dB for the single-band
compressor's, the bass clipper's and the final clipper's, 18 dB for the
classic multiband's and the noise gate's): with the gain at 1 the reduction part is
empty, and full only at the scale's end. A bar that stays lit in one colour
across, or that does not change over several seconds of changing programme,
fails. Two more bars in the table are not gain bars: the final clipper's
bass clip threshold (its bar full at the threshold's 1.0, lower while the
mids and highs are loud; a fresh settings file leaves the thresholds and
their sensitivity where the threshold never moves, so they are set; watched
by where its fill ends, which must settle short of the bar's end), and
Multiband 1's first "Speedup action" bar on the factory preset, white from
empty (no sudden drop) to full (a full one), watched by the length of its
white fill. QL_GAIN_BARS (ids, comma-separated) runs only those bars.

Then the processing overview as a first start shows it (the factory preset,
its settings file then given the FFmpeg input, as a station engineer sets
it): with the bassy programme the AGC's and the multiband compressor's
rows must change between captures (each row draws its stage's gain bars on
its scale; a row of a bare scale never moves); then, with the old wideband
compressor (off in the factory preset) switched on with speeds, the bass
clipper given a band (the factory preset switches it on with both low-pass
corners at their start value, 0 Hz, where its band is empty and it clips
nothing: its row stands still, its true reading) and the advanced clipper
switched on through "/json", the WB, BC and Clip rows. QL_GAIN_BARS=overview
runs only that.
"""

import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver

AGC_SWITCH = 25  # PARAM_DualbandEnabled, "AGC"
# A watch ends as soon as its verdict is made; the bound only has to hold
# on a loaded machine, where the stage's first readings come late.
WATCH_SECONDS = 30.0
# How long the window may take to show the page, or a change asked for.
PATIENCE = 30.0
# A bar moves when its reading takes at least this many places over the
# watch; the watch ends as soon as it has (the verdict is then made).
MOVED_PLACES = 3

# Pink noise driven hard into a limiter below full scale (about -8 dBFS RMS,
# hotter than the AGC's target), its drive swelling by 8 dB and falling back
# every 4 s, in both channels.
HOT = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,"
       "volume='12*(0.6+0.4*sin(2*PI*t/4))':eval=frame,"
       "alimiter=limit=0.97:level=false:attack=1:release=20,"
       "aformat=channel_layouts=stereo")
# The same with its bass below 150 Hz raised by 12 dB before the limiter:
# the bass clipper has bass to clip, more at the swells than between them.
BASSY = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,"
         "bass=g=12:f=150,"
         "volume='6*(0.6+0.4*sin(2*PI*t/4))':eval=frame,"
         "alimiter=limit=0.97:level=false:attack=1:release=20,"
         "aformat=channel_layouts=stereo")
# HOT 20 dB down, for the classic multiband, whose bands take 18 dB and
# more off HOT even at their highest soft limit.
LOWER = HOT.replace("aformat=", "volume=0.1,aformat=")
# Pink noise at a steady drive with a band of mids (700-2500 Hz) swelling
# by 20 dB over it every 4 s, limited as HOT is: the final clipper, driven
# over its ceiling, clips all the time, and the mids' share of each frame, which lowers
# the bass clip threshold, changes from frame to frame (in HOT the swell
# goes into the limiter, the clipper clips only some frames and their
# threshold barely changes).
MIDS = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,volume=6[p];"
        "anoisesrc=color=pink:amplitude=1:s=48000:d=60:seed=7,"
        "highpass=f=700,highpass=f=700,lowpass=f=2500,lowpass=f=2500,"
        "volume='8*pow(10,(-10+10*sin(2*PI*t/4))/20)':eval=frame[m];"
        "[p][m]amix=inputs=2:normalize=0,"
        "alimiter=limit=0.97:level=false:attack=1:release=20,"
        "aformat=channel_layouts=stereo")
# Noise swept by 60 dB and back every 6 s: its bands fall below the gate's
# thresholds and rise above them.
QUIET = ("anoisesrc=color=pink:amplitude=1:s=48000:d=60,"
         "volume='pow(10,(-30+30*sin(2*PI*t/6))/20)':eval=frame,"
         "aformat=channel_layouts=stereo")

# Each bar: its name, id, whether the AGC switch is clicked on first, the
# settings its stage needs (steps of id: value as "/json" takes it, 2 s
# apart, after the click), and its programme.
BARS = [
    ("the legacy AGC's first band", 20035, True, [], HOT),  # ID_Agc_OutBarX_Pre
    # ID_Singleband_OutBar2: the old single-band compressor on
    # (PARAM_Singleband_on), the newer one off (PARAM_Singleband2_on), its
    # compress/limit, downspeed and upspeed.
    ("the single-band compressor", 20279, False,
     [{281: 1, 549: 0, 286: "0.5", 285: "0.01", 284: "0.0001"}], HOT),
    # OUTPUT_BASSCLIPPER: PARAM_BassClipper_Enabled.
    ("the bass clipper", 21258, False, [{5307: 1}], BASSY),
    # ID_Multiband_OutBar_Band1: the classic multiband on
    # (PARAM_MultibandEnabled), multiband 1 off (PARAM_multiband3_on), its
    # first two band edges, band 1's soft limit, upspeed and downspeed.
    ("the classic multiband's first band", 20024, False,
     [{33: 1, 828: 0, 320: "200", 321: "2000", 35: "10000", 45: "0.0001", 55: "0.01"}], LOWER),
    # PARAM_NoiseGate_OutBar_Band4: PARAM_NoiseEnabled.
    ("the noise gate's fourth band", 20336, False, [{11: 1}], QUIET),
    # ID_Singleband1_OutBar: with the AGC on, the post-AGC compressor on
    # (PARAM_Singleband1_on) in its digital style (PARAM_Singleband1_Type12),
    # its threshold 18 dB below the AGC's target and its ratio 4:1.
    ("the post-AGC compressor", 20456, True,
     [{1260: 1, 3709: 1, 1262: "0.125", 1263: "4"}], HOT),
    # ID_Singleband1_OutBar2: the same post-AGC compressor in its analog
    # style ("New"), which its engine slot runs: the bar shows the gain the
    # engine applied.
    ("the post-AGC compressor's analog style", 20849, True,
     [{1260: 1, 3709: "New", 1262: "0.125", 1263: "4"}], HOT),
    # ID_Singleband2_OutBar_MIC: the programme on the second input in its
    # microphone role (MIC_BARS), the first microphone on at unity level
    # and injection (PARAM_MIC_Virtual_0_on, _level, PARAM_VOXIL_OutputLevel),
    # the microphone's wideband compressor on (PARAM_Singleband2_on_MIC),
    # its threshold at -18 dBFS, ratio 4:1, attack and release.
    ("the microphone's wideband compressor", 21379, False,
     [{6832: 1, 6848: "1", 5888: "1"},
      {5844: 1, 5851: "4096", 5880: "4", 5859: "20", 5865: "200"}], HOT),
    # ID_Singleband2_OutBar: the wideband compressor on (PARAM_Singleband2_on)
    # in its digital style (PARAM_Singleband2_Type12).
    ("the wideband compressor", 20446, False, [{549: 1, 3699: 1}], HOT),
    # ID_Agc_OutBass: with the AGC on, the deprecated settings shown
    # (PARAM_Force_show_deprecated_settings), the bass AGC on
    # (PARAM_PreCompBass_on), its target 18 dB below the AGC's and its two
    # speeds those the AGC's bands start with (a fresh settings file has
    # them at 0).
    ("the bass AGC", 20278, True, [{3952: 1, 340: 1, 341: "-18", 342: "1.7", 343: "2.6"}],
     BASSY),
    # ID_Loudness_OutBar, the processing overview's "Clip" row: the
    # advanced clipper on (PARAM_LoudnessOn; a fresh settings file has it
    # off, and the bar with it), driven 1.5 times (PARAM_Loudness): the
    # programme's peaks, limited at 0.97, sit under the clipper's 0.98 and
    # with nothing else on reach it as they are at the file's own 48 kHz.
    ("the final clipper (the overview's Clip row)", 20034, False, [{539: 1, 8: "1.5"}], HOT),
    # ID_Loudness_BassClip: the advanced clipper on and driven as above; the
    # bar shows its bass clip threshold, which the swelling mids lower and
    # raise.
    ("the final clipper's bass clip threshold", 20276, False,
     [{539: 1, 420: 1, 8: "1.5"}, {311: "0.91", 294: "0.71", 394: "1.05"}], MIDS),
    # ID_Agc_OutBarX_4 on the factory preset (its AGC on): the current AGC
    # (PARAM_Agc_Type12, "AGC 2") in four bands (PARAM_AGC2_UseTwoBands),
    # the top band given speeds that follow the swells (its attack and
    # release, PARAM_AGC2_downspeed3 and _upspeed3, and their speed limits,
    # _attackSpeedThreshold3 and _releaseSpeedThreshold3): the factory
    # preset is made for the adaptive AGC, and with its slow ride the
    # current AGC's top band, once set on the programme, moves by hundredths
    # of a dB over the watch. The bar shows the top band's gain.
    ("the AGC multiband's fourth band", 22354, False,
     [{4952: "AGC 2"}, {6641: "4", 7432: "100", 7440: "1000", 7436: "20", 7444: "20"}], HOT, True),
    # ID_Multiband4_OUT_SDP_band0 on the factory preset (Multiband 1 on in
    # its engine style): band 1's sudden drop protection, which is offered
    # once its dynamic release is on (PARAM_Multiband4_dynamicattackrelease_
    # dynamic_speed_change_band0 at factor 2, its slowdown
    # (_rel_slow_band0) and a highest release speed
    # (PARAM_Multiband4_releaseSpeedThreshold_band0) set), switched on
    # (PARAM_Multiband4_sudden_drop_protection_band0) from -12 dB
    # (PARAM_Multiband4_sdp_threshold_band0) to its full depth at -40 dB
    # (PARAM_Multiband4_sdp_threshold_end_band0), with noise swept by 60 dB.
    ("Multiband 1's first sudden-drop bar", 23322, False,
     [{6934: "2"}, {7037: "1", 3081: "20"}, {8145: 1}, {8155: "0.25", 8175: "0.01"}], QUIET, True),
]


def make_programme(path, graph):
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


def click_agc_switch(session, check):
    """The switch: the row below the page's title (its first text run),
    right of the side bar and below the top bar; clicked as a user does.
    The bottom of its box, or None when it is not found."""
    d = session.program.driver

    def switch_row():
        picture = d.capture()
        left = xdriver.page_area(picture)[0] if hasattr(xdriver, "page_area") else 0
        runs = sorted(screen_text.text_runs(picture, box=(left, 34, d.width, d.height)),
                      key=lambda r: (r.box[1], r.box[0]))
        return [r for r in runs[1:] if runs and r.box[1] >= runs[0].box[3]]

    # Waited for: a loaded machine draws the page late.
    below = xdriver.wait_for(switch_row, PATIENCE, pause=0.5)
    session.screenshot("page")
    check("the AGC switch found", bool(below))
    if not below:
        return None
    box = below[0].box
    d.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
    return box[3]


def factory_settings_with_input(program, check, name, programme):
    """A first start (the factory preset, its settings file saved), then
    that file given the FFmpeg input playing PROGRAMME, as a station
    engineer sets it. False when the first start failed."""
    if not check("%s: first start" % name, program.start()):
        return False
    check("%s: first start stopped cleanly" % name, program.stop() == 0)
    rc = os.path.join(program.home, ".quillon.rc")
    if not check("%s: the first start saved its settings file" % name, os.path.exists(rc)):
        return False
    input_from_programme(rc, programme)
    return True


def watch_gain_bar(session, check, name, bar_id, bar, seconds=WATCH_SECONDS):
    """Over the watch the boundary between the gain bar BAR's gain part and
    the rest must lie inside the bar (a bar lit full has none) and move."""
    d = session.program.driver
    seen = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.append(boundary(d.capture(), bar))
        # The checks below ask for MOVED_PLACES places: once they are
        # seen the rest of the watch cannot change the verdict.
        if len(set(seen) - {None}) >= MOVED_PLACES:
            break
        time.sleep(0.25)
    session.screenshot("%d-watched" % bar_id)
    inside = sorted(set(x for x in seen if x is not None))
    print("     %s: boundary in %d of %d captures, at %d places: %s" %
          (name, sum(x is not None for x in seen), len(seen), len(inside), inside[:12]))
    check("%s: the gain bar is not lit in one colour across" % name, bool(inside), seen[:8])
    check("%s: the gain bar moves with the programme" % name, len(inside) >= MOVED_PLACES,
          inside)


def watch_bar(program_path, check, name, bar_id, click_agc, steps, graph, factory=False):
    with program_session.Session(program_path) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        make_programme(programme, graph)
        program_session.write_start_page(program, ([AGC_SWITCH] if click_agc else []) + [bar_id])
        if factory:
            if not factory_settings_with_input(program, check, name, programme):
                return
        else:
            program_session.configure_ffmpeg_input(program, programme)
        if bar_id in MIC_BARS:
            with open(os.path.join(program.home, ".quillon.rc"), "a") as f:
                f.write("[Soundcard - Input 2]\nEnabled=1\nInput 2 Mode=The VOXIL\n"
                        "Device ID=Stream or file (via FFmpeg)\nStream URI=%s\n" % programme)
        started = program.start()
        check("%s: program started" % name, started)
        if not started:
            return
        d = program.driver
        top = 34
        if click_agc:
            top = click_agc_switch(session, check)
            if top is None:
                return
        d.move(d.width - 1, d.height - 1)
        for k, values in enumerate(steps):
            time.sleep(2 if click_agc or k > 0 else 0)
            d.request({str(k): {"new_value": str(v)} for k, v in values.items()})
        time.sleep(3)

        if bar_id in WHITE_BARS or bar_id in FILL_BARS:
            watch = watch_white_bar if bar_id in WHITE_BARS else watch_fill_bar
            watch(session, check, name, bar_id, top)
            code = program.stop()
            check("%s: program stopped cleanly" % name, code == 0, code)
            return
        xdriver.wait_for(lambda: bar_row(d.capture(), top, d.height), PATIENCE, pause=0.5)
        bar = bar_row(session.screenshot("%d-on" % bar_id), top, d.height)
        check("%s: the gain bar found" % name, bar is not None)
        if bar is None:
            return
        print("     %s: bar at y %d from x %d to %d: %d px" %
              (name, bar[0], bar[1], bar[2], bar[2] - bar[1]))

        watch_gain_bar(session, check, name, bar_id, bar)
        code = program.stop()
        check("%s: program stopped cleanly" % name, code == 0, code)


# The microphone chain's bars: the programme plays on the second input in
# its microphone role too.
MIC_BARS = {21379}
# The "Speedup action" bars draw their reading in white on the page, from
# empty (no drop) to full (a full drop).
WHITE_BARS = {23322}
# The bass clip threshold bar is one fill from the bar's left end to the
# reading, the rest of the bar unlit: its boundary with the rest is the
# fill's end, which a gain bar's two-colour watch sees only while the fill
# is shorter than it was at the first capture.
FILL_BARS = {20276}


def fill_end(picture, y, x0, x1):
    """Where the lit run that starts at X0 in row Y ends (X1 when it
    reaches it), or None when the row is unlit at X0."""
    row = picture.row(y, x0, x1)
    if not row or max(row[0]) - min(row[0]) < 40:
        return None
    for k, p in enumerate(row):
        if max(p) - min(p) < 40:
            return x0 + k
    return x1


def watch_fill_bar(session, check, name, bar_id, top):
    """The fill's end must settle short of the bar's full length once the
    stage runs (a threshold of 1.0, never lowered, fills it) and then take
    several places over the watch."""
    d = session.program.driver
    right = d.page[2]
    xdriver.wait_for(lambda: bar_row(d.capture(), top, d.height), PATIENCE, pause=0.5)
    bar = bar_row(session.screenshot("%d-on" % bar_id), top, d.height)
    check("%s: the bar found" % name, bar is not None)
    if bar is None:
        return
    y, x0 = bar[0], bar[1]
    print("     %s: bar at y %d from x %d" % (name, y, x0))
    # The stage's settings reach it and its first readings come through the
    # display: wait for a fill short of the page's edge before watching.
    first = xdriver.wait_for(lambda: (lambda e: e if e is not None and e < right - 4 else None)(
        fill_end(d.capture(), y, x0, right)), PATIENCE, pause=0.25)
    check("%s: the threshold shown below its top" % name, first is not None)
    seen = []
    end = time.monotonic() + WATCH_SECONDS
    while time.monotonic() < end:
        seen.append(fill_end(d.capture(), y, x0, right))
        if len(set(e for e in seen if e is not None and e < right - 4)) >= MOVED_PLACES:
            break
        time.sleep(0.25)
    session.screenshot("%d-watched" % bar_id)
    ends = sorted(set(e for e in seen if e is not None and e < right - 4))
    print("     %s: fill short of the edge in %d of %d captures, %d places: %s" %
          (name, sum(e is not None and e < right - 4 for e in seen), len(seen), len(ends),
           ends[:12]))
    check("%s: the bar moves with the programme" % name, len(ends) >= MOVED_PLACES, seen[:16])


def white_run(picture, box):
    """The longest run of white pixels in any row of BOX (the bar's fill;
    the page's text runs are shorter than a few per cent of the bar)."""
    x0, y0, x1, y1 = box
    longest = 0
    for y in range(y0, y1):
        run = 0
        for p in picture.row(y, x0, x1):
            run = run + 1 if min(p) >= 220 else 0
            longest = max(longest, run)
    return longest


def watch_white_bar(session, check, name, bar_id, top):
    """Over the watch the white fill right of the side bar, below the page's
    title, must take several lengths, some of them a real fill."""
    d = session.program.driver
    left, _, right, _ = d.page
    box = (left, top + 20, right, top + 60)
    seen = []
    end = time.monotonic() + WATCH_SECONDS
    while time.monotonic() < end:
        seen.append(white_run(d.capture(), box))
        if len(set(n for n in seen if n >= 24)) >= MOVED_PLACES:
            break
        time.sleep(0.25)
    session.screenshot("%d-watched" % bar_id)
    lengths = sorted(set(n for n in seen if n >= 24))
    print("     %s: fill in %d of %d captures, %d lengths: %s" %
          (name, sum(n >= 24 for n in seen), len(seen), len(lengths), lengths[:12]))
    check("%s: the bar fills" % name, bool(lengths), seen[:12])
    check("%s: the bar moves with the programme" % name, len(lengths) >= MOVED_PLACES, lengths)


def set_lines(text, section, pairs):
    """The settings text with the keys PAIRS set in SECTION (added at its
    end when missing)."""
    out, inside, done = [], False, set()
    for line in text.split("\n") + ["[end]"]:
        if line.startswith("["):
            if inside:
                out.extend("%s=%s" % (k, v) for k, v in pairs.items() if k not in done)
            inside = line.strip() == "[%s]" % section
        elif inside and line.split("=", 1)[0] in pairs:
            key = line.split("=", 1)[0]
            out.append("%s=%s" % (key, pairs[key]))
            done.add(key)
            continue
        out.append(line)
    return "\n".join(out[:-1])


# The overview's stage rows on the factory preset, top to bottom, below the
# input and output levels (whose one-letter captions are too small to be
# taken for text runs): the old wideband compressor and the advanced
# clipper are off there, and their WB and Clip rows hidden, until they are
# switched on.
OVERVIEW_ROWS = ["AGC", "Multiband", "BC"]
WITH_WB_ROWS = ["AGC", "Multiband", "WB", "BC", "Clip"]
# The rows whose stages work on the bassy programme in the factory state.
MOVING_ROWS = ["AGC", "Multiband"]



def input_from_programme(rc, programme):
    """The settings file RC with its main input set to the FFmpeg input
    playing PROGRAMME (the file a first start saved)."""
    with open(rc, errors="replace") as f:
        text = f.read()
    text = set_lines(text, "Global soundcard settings", {"FFmpeg executable path": "ffmpeg"})
    text = set_lines(text, "Soundcard - Input", {"Device ID": "Stream or file (via FFmpeg)",
                                                 "Stream URI": programme})
    with open(rc, "w") as f:
        f.write(text)

def bar_rows(picture, box):
    """The pixel rows of BOX lit across more than half its width (a bar's
    colours, not the black page or the scale's thin numbers and ticks)."""
    x0, y0, x1, y1 = box
    rows = []
    for y in range(y0, y1):
        lit = sum(1 for p in picture.row(y, x0, x1) if max(p) - min(p) >= 40)
        if lit > (x1 - x0) // 2:
            rows.append(y)
    return rows


def watch_rows(session, check, boxes, names, shot):
    """Each named row's box captured every 0.5 s over the watch: at least
    three different pictures of it, or the row stood still."""
    d = session.program.driver
    seen = {name: set() for name in names}
    finish = time.monotonic() + WATCH_SECONDS
    while time.monotonic() < finish:
        picture = d.capture()
        for name in names:
            x0, y0, x1, y1 = boxes[name]
            seen[name].add(tuple(tuple(picture.row(y, x0, x1)) for y in range(y0, y1)))
        if all(len(seen[name]) >= MOVED_PLACES for name in names):
            break
        time.sleep(0.5)
    session.screenshot(shot)
    for name in names:
        print("     overview %s row %s: %d different pictures" % (name, boxes[name],
                                                                 len(seen[name])))
        check("overview: the %s row moves with the programme" % name,
              len(seen[name]) >= MOVED_PLACES,
              len(seen[name]))


def watch_overview(program_path, check):
    with program_session.Session(program_path) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        make_programme(programme, BASSY)
        # A first start loads the factory preset and saves the settings file.
        check("overview: first start", program.start())
        check("overview: first start stopped cleanly", program.stop() == 0)
        rc = os.path.join(program.home, ".quillon.rc")
        if not check("overview: the first start saved its settings file", os.path.exists(rc)):
            return
        input_from_programme(rc, programme)
        started = program.start()
        check("overview: program started on the factory preset", started)
        if not started:
            return
        d = program.driver
        d.move(d.width - 1, d.height - 1)
        left, top, right, bottom = d.page

        def row_captions(picture):
            """The rows' captions: the text runs at the page's left edge."""
            return sorted((r for r in screen_text.text_runs(picture, box=(left, top, right, bottom))
                           if r.box[0] <= left + 4), key=lambda r: r.box[1])

        # The rows shown (waited for: a loaded machine draws them late).
        xdriver.wait_for(lambda: len(row_captions(d.capture())) >= len(OVERVIEW_ROWS), PATIENCE,
                         pause=0.5)
        time.sleep(1)
        picture = session.screenshot("overview")
        captions = row_captions(picture)
        check("overview: a caption per stage row", len(captions) >= len(OVERVIEW_ROWS),
              [r.box for r in captions])
        if len(captions) < len(OVERVIEW_ROWS):
            return
        shown_before = len(captions)
        captions = captions[-len(OVERVIEW_ROWS):]
        boxes = {}
        for k, name in enumerate(OVERVIEW_ROWS):
            end = captions[k + 1].box[1] if k + 1 < len(captions) else captions[k].box[3] + 30
            boxes[name] = (left, captions[k].box[3], right, end)
        # The AGC row: its scale's numbers, then its band bars together
        # under them (the legacy AGC's first band stood above the numbers).
        rows = bar_rows(picture, boxes["AGC"])
        gaps = [b - a for a, b in zip(rows, rows[1:]) if b - a > 1]
        check("overview: the AGC row's bars stand together under its numbers",
              len(rows) >= 2 and all(g <= 4 for g in gaps), (rows[:1], gaps))
        watch_rows(session, check, boxes, MOVING_ROWS, "overview-watched")
        # The old wideband compressor switched on with speeds (its switch,
        # compress/limit, downspeed and upspeed), the bass clipper switched on
        # and given a band and a threshold the bassy programme reaches (its
        # input and output low-passes, 100 and 150 Hz at 24 dB an octave,
        # -12 dBFS) and the advanced clipper switched on and driven 1.5 (the
        # programme, limited under the clipper's ceiling ahead of it, reaches
        # it only so): the WB, BC and Clip rows then move.
        d.request({str(k): {"new_value": v} for k, v in
                   {281: "1", 286: "0.5", 285: "0.01", 284: "0.0001", 539: "1", 5307: "1",
                    5313: "100", 5314: "24", 5315: "150", 5316: "24",
                    5312: "0.25", 8: "1.5"}.items()})
        xdriver.wait_for(lambda: len(row_captions(d.capture())) >= shown_before + 2, PATIENCE,
                         pause=0.5)
        time.sleep(1)
        picture = session.screenshot("overview-more")
        captions = row_captions(picture)
        # Two rows more than before: the WB and Clip rows, hidden while their
        # stages were off.
        check("overview: the WB and Clip rows shown with their stages on",
              len(captions) >= len(WITH_WB_ROWS) and len(captions) == shown_before + 2,
              (shown_before, [r.box for r in captions]))
        if len(captions) < len(WITH_WB_ROWS):
            return
        captions = captions[-len(WITH_WB_ROWS):]
        wb, bc, clip = captions[2].box, captions[3].box, captions[4].box
        boxes = {"WB": (left, wb[3], right, bc[1]), "BC": (left, bc[3], right, clip[1]),
                 "Clip": (left, clip[3], right, clip[3] + 40)}
        watch_rows(session, check, boxes, ["WB", "BC", "Clip"], "overview-more-watched")
        code = program.stop()
        check("overview: program stopped cleanly", code == 0, code)


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    only = os.environ.get("QL_GAIN_BARS")  # a few ids, comma-separated, when looking at one
    for bar in BARS:
        if only and str(bar[1]) not in only.split(","):
            continue
        watch_bar(sys.argv[1], check, *bar)
    if not only or "overview" in only.split(","):
        watch_overview(sys.argv[1], check)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
