#!/usr/bin/env python3
"""The live displays of the running window move with their sources.

displays_test.py QUILLON: a first start (the factory preset, whose
Multiband 1 works) with the FM signal and its output, the equaliser and
"Show GUI elements that are CPU heavy" switched on through "/json", then a
start whose FFmpeg input plays real programme (a dense pop mix) for its
first PROGRAMME_SECONDS and a 100 Hz tone after, and a structure file of
three pages holding the displays as the built-in pages group them:
Multiband 1's band graph, the equaliser's curve editor and the RF spectrum.
Checks, from screenshots 150 ms apart inside each display:

- bands: on programme the 33 analyser columns stand at many different
  heights (not one) and change from picture to picture, at the frame
  cycle's cadence (a quarter of the changes 83 ms or less apart); on the
  low tone alone the tallest column is the one around 100 Hz (the
  analyser's third-octave centres are 11.72 x 2^(j/3) Hz) and the columns
  from 1.5 kHz up stay low;
- RF spectrum: the newest trace (the bright curve) changes from picture to
  picture and has the shape of an FM signal around its carrier: within
  +-50 kHz it reaches near the top of the scale, beyond +-130 kHz it lies
  at least 15 dB lower (the display's scale: 340 kHz across, 0.02 x height
  a dB);
- curve editor (it shows no live analysis: no curve of this build has an
  analysis source): a setting change redraws it within a second: the
  parametric equaliser's first band at +12 dB, then -12 dB, at 1 kHz moves
  the drawn response up, then down, at the column of 1 kHz on its
  10 Hz .. 24 kHz logarithmic axis.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import math
import os
import subprocess
import sys
import time

import program_session
import screen_text
from agc_bar_test import input_from_programme

BAND_GRAPH = 20477  # ID_MULTIBAND3_GRAPH, in its "Graph" group of Bands
CURVE_EDITOR = 1004  # PARAM_equalizer_peq, in the group "Equalizer"
RF_SPECTRUM = 20521  # OUTPUT_FM_RF, in the group "RF spectrum analyzer"
# The pages and groups the built-in structure holds them in.
PAGES = [(20474, 20476, BAND_GRAPH), (20480, 22358, CURVE_EDITOR), (24586, 20522, RF_SPECTRUM)]
FM_SIGNAL, FM_OUTPUT, EQUALISER, HIDE_HEAVY = 109, 152, 1003, 2168
POP = "/usr/share/games/frozen-bubble/snd/introzik.ogg"
PROGRAMME_SECONDS = 22
TONE_HZ = 100.0
COLUMNS = 33
COLUMN_GAP = 3
BLACK = (0, 0, 0)


def structure():
    pages = []
    for title, group, widget in PAGES:
        pages.append({"page": [title, -1], "url": "/" if not pages else "/p%d" % title,
                      "pageContents": [{"section": [title, -1], "sectionContents": [
                          {"menu": [group, -1], "menuWidgets": [{"widget": [widget, -1]}]}]}]})
    pages[0]["navigationOptions"] = [{"isHomepage": True}]
    return {"pages": pages}


def make_programme(path):
    """Real programme (130 s into the pop piece, as the sound tests take
    it), then the tone at -12 dBFS, stereo at 48 kHz."""
    graph = ("[0:a]atrim=0:%d,aresample=48000,aformat=channel_layouts=stereo[p];"
             "aevalsrc=0.25*sin(2*PI*%g*t)|0.25*sin(2*PI*%g*t):s=48000:d=30[t];"
             "[p][t]concat=n=2:v=0:a=1" % (PROGRAMME_SECONDS, TONE_HZ, TONE_HZ))
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-ss", "130", "-i", POP,
                    "-filter_complex", graph, "-c:a", "pcm_s16le", path], check=True)


# --- the band graph

def bar_colours(picture, box):
    """The analyser's two fills (the accent and its dimmed shade): the two
    commonest colours of the graph's lower rows that are neither the
    ground nor a curve's pure colour."""
    counts = {}
    x0, y0, x1, y1 = box
    for y in range(y1 - 12, y1 - 3):
        for p in picture.row(y, x0, x1):
            # Saturated (not the grey grid) and not a curve's pure colour.
            if max(p) - min(p) >= 60 and not (max(p) == 255 and min(p) in (0, 255)):
                counts[p] = counts.get(p, 0) + 1
    # Bars are wide: a fill covers a good part of those rows (a curve's
    # anti-aliased edge pixels are few).
    return {c for c, n in sorted(counts.items(), key=lambda kv: -kv[1])[:2] if n >= (x1 - x0) // 2}


def graph_box(picture, page):
    """The band graph: the rows from the curves' top (their 0 dB line, a
    long run of a curve colour) to their floor (the lowest such run)."""
    x0, y0, x1, y1 = page
    rows = []
    for y in range(y0, min(y1, y0 + 400)):
        row = picture.row(y, x0, x1)
        if sum(1 for p in row if max(p) == 255 and min(p) == 0) > (x1 - x0) // 8:
            rows.append(y)
    if not rows:
        return None
    return x0, rows[0], x1, rows[-1] + 1


def column_tops(picture, box, fills):
    """For each x of the box: the height of the analyser's fill there (the
    box's bottom less the topmost fill pixel), 0 without one."""
    x0, y0, x1, y1 = box
    tops = [0] * (x1 - x0)
    for y in range(y1 - 1, y0 - 1, -1):
        row = picture.row(y, x0, x1)
        for i, p in enumerate(row):
            if p in fills:
                tops[i] = y1 - y
    return tops


def columns(left, width):
    """The 33 columns' (left, right) in the graph's width, as the display
    lays them out (each the width left over shared by the columns left,
    3 px apart)."""
    out, offset = [], 0
    for j in range(COLUMNS):
        step = max(0, (width + COLUMN_GAP - offset) // (COLUMNS - j))
        out.append((left + offset, left + offset + step - COLUMN_GAP))
        offset += step
    return out


def column_heights(picture, box, fills, cols):
    """Each column's height: the median over its right four fifths (the
    left fifth holds the narrow bar of the other tap)."""
    tops = column_tops(picture, box, fills)
    out = []
    for a, b in cols:
        xs = sorted(tops[x - box[0]] for x in range(a + (b - a) // 5 + 1, b) if x - box[0] < len(tops))
        out.append(xs[len(xs) // 2] if xs else 0)
    return out


def centre_hz(j):
    return 11.71875 * 2.0 ** (j / 3.0)


# --- the RF spectrum

def is_mask(p):
    return p[0] >= 100 and p[1] < 80 and p[2] < 80 and p[0] - p[1] > 60


def rf_box(picture, page):
    """The RF display from its shaded mask: the mask reaches both edges on
    the top row and is 0.8 x the height deep at the edges (40 dB of 50)."""
    x0, y0, x1, y1 = page
    for y in range(y0, min(y1, y0 + 400)):
        xs = [x for x, p in enumerate(picture.row(y, x0, x1), x0) if is_mask(p)]
        if len(xs) > 40:
            left, right = xs[0], xs[-1] + 1
            # Down a column beside the edge's grid line; the 5 dB grid lines
            # cross the mask.
            depth, y1 = 0, min(y1, y + 600)
            while y + depth < y1 and any(is_mask(picture.at(left + 3, y + depth + k))
                                         for k in range(3) if y + depth + k < y1):
                depth += 1
            return left, y, right, y + int(round(depth / 0.8))
    return None


def bright_trace(picture, box):
    """The newest curve's level per column in dB below the top (None where
    the column holds none): its topmost bright green pixel."""
    x0, y0, x1, y1 = box
    h = y1 - y0
    levels = [None] * (x1 - x0)
    for y in range(y1 - 1, y0 - 1, -1):
        for i, p in enumerate(picture.row(y, x0, x1)):
            if p[1] >= 200 and p[0] < 90 and p[2] < 90:
                levels[i] = -(y - y0) / (0.02 * h)
    return levels


def khz(i, width):
    return i * 340.0 / width - 170.0


def main():
    check = program_session.Checks()
    if subprocess.run(["which", "ffmpeg"], stdout=subprocess.DEVNULL).returncode != 0:
        print("ffmpeg is not installed: skipped")
        return program_session.SKIP
    if not os.path.exists(POP):
        print("%s (frozen-bubble-data) is missing: skipped" % POP)
        return program_session.SKIP
    began = time.monotonic()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        programme = os.path.join(session.work, "programme.wav")
        make_programme(programme)
        check("first start", program.start(wait_window=False))
        program.driver.request({str(FM_SIGNAL): {"new_value": "1"},
                                str(FM_OUTPUT): {"new_value": "1"},
                                str(EQUALISER): {"new_value": "1"},
                                str(HIDE_HEAVY): {"new_value": "0"}})
        check("first start stopped cleanly", program.stop() == 0)
        rc = os.path.join(program.home, ".quillon.rc")
        if not check("the first start saved its settings file", os.path.exists(rc)):
            return 1
        input_from_programme(rc, programme)
        d, corner = session.start_on_structure(check, structure())
        page = d.page
        tabs = sorted((r for r in screen_text.text_runs(
            d.capture(), box=(0, 0, d.width, 34)) if 200 < r.box[0] < d.width * 3 // 4),
            key=lambda r: r.box[0])
        if not check("the three pages in the top bar", len(tabs) == 3, [r.box for r in tabs]):
            return 1

        def open_page(k):
            r = tabs[k].box
            d.click((r[0] + r[2]) // 2, (r[1] + r[3]) // 2)
            d.move(*corner)
            time.sleep(0.6)

        # --- the band graph on programme
        box, fills, first = None, set(), None
        end = time.monotonic() + 40
        while time.monotonic() < end:
            picture = d.capture()
            box = box or graph_box(picture, page)
            if box:
                fills = bar_colours(picture, box)
                if len(fills) == 2 and max(column_tops(picture, box, fills)) > 10:
                    first = time.monotonic()
                    break
            time.sleep(0.2)
        check("the band graph found", box is not None, page)
        check("the programme raises the analyser columns", first is not None)
        if first is None:
            return 1
        session.screenshot("displays-bands-programme")
        # The columns' extent on programme: the first's left edge and the
        # last's right edge are the graph's.
        tops = column_tops(d.capture(), box, fills)
        lit = [i for i, t in enumerate(tops) if t > 0]
        left, width = box[0] + lit[0], lit[-1] + 1 - lit[0]
        cols = columns(left, width)
        h = box[3] - box[1]
        series = []
        for _ in range(8):
            series.append(column_heights(d.capture(), box, fills, cols))
            time.sleep(0.15)
        distinct = [len(set(round(v / 2.0) for v in s)) for s in series]
        spread = [max(s) - min(s) for s in series]
        moved = sum(1 for a, b in zip(series, series[1:]) if a != b)
        print("     graph %s, %d px high; columns on programme: %s" % (box, h, series[-1]))
        print("     distinct heights %s, spread %s px, %d of %d pictures changed" %
              (distinct, spread, moved, len(series) - 1))
        check("on programme the 33 columns stand at many heights (5 or more distinct, 2 px apart)",
              min(distinct) >= 5, distinct)
        check("on programme the columns spread over an eighth of the graph",
              min(spread) >= h // 8, spread)
        check("the columns change from picture to picture (150 ms apart)",
              moved >= len(series) - 2, "%d of %d" % (moved, len(series) - 1))

        # The cadence: distinct pictures of the graph's middle row.
        y = (box[1] + box[3]) // 2
        # Three seconds: a whole-screen capture every 5 ms is slow on a
        # loaded machine, and two seconds there saw only 8 changes.
        watch = 3.0
        times, last, t0 = [], None, time.monotonic()
        while time.monotonic() - t0 < watch:
            time.sleep(0.005)
            row = d.capture().row(y, box[0], box[2])
            if row != last:
                now = time.monotonic()
                if not times or now - times[-1] >= 0.010:
                    times.append(now)
                last = row
        gaps = sorted(b - a for a, b in zip(times, times[1:]))
        quarter = gaps[len(gaps) // 4] if gaps else float("inf")
        print("     graph row: %.1f distinct pictures a second, a quarter %.0f ms or less apart" %
              (len(times) / watch, 1000.0 * quarter))
        check("the graph redraws at the frame cycle (a quarter of its changes 83 ms apart or less)",
              len(gaps) >= 8 and quarter <= 1.0 / 12.0,
              "%d changes, quarter %.0f ms" % (len(times), 1000.0 * quarter))

        # --- the RF spectrum on programme
        open_page(2)
        rf = None
        end = time.monotonic() + 10
        while time.monotonic() < end and rf is None:
            rf = rf_box(d.capture(), page)
            time.sleep(0.2)
        check("the RF spectrum found (its shaded mask)", rf is not None)
        if rf is not None:
            w = rf[2] - rf[0]
            traces = []
            for _ in range(6):
                traces.append(bright_trace(d.capture(), rf))
                time.sleep(0.15)
            session.screenshot("displays-rf")
            changed = sum(1 for a, b in zip(traces, traces[1:]) if a != b)

            def peak(levels, test):
                return max((v if v is not None else -50.0 for i, v in enumerate(levels)
                            if test(abs(khz(i, w)))), default=-50.0)

            centre = [peak(t, lambda f: f <= 50.0) for t in traces]
            skirts = [peak(t, lambda f: f >= 130.0) for t in traces]
            print("     RF display %s; newest trace's peak: %s dB within 50 kHz, %s dB beyond 130 kHz; "
                  "%d of %d pictures changed" %
                  (rf, ["%.1f" % v for v in centre], ["%.1f" % v for v in skirts], changed,
                   len(traces) - 1))
            check("the RF trace changes from picture to picture", changed >= len(traces) - 2,
                  "%d of %d" % (changed, len(traces) - 1))
            check("the RF trace is high around the carrier (it reaches within 10 dB of the top "
                  "within +-50 kHz)", min(centre) >= -10.0, centre)
            check("the RF trace falls off beyond +-130 kHz (its peak there 15 dB under the carrier "
                  "region's)",
                  all(c - s >= 15.0 for c, s in zip(centre, skirts)), list(zip(centre, skirts)))

        # --- the band graph on the tone alone
        open_page(0)
        time.sleep(max(0.0, first + PROGRAMME_SECONDS + 4.0 - time.monotonic()))
        series = []
        for _ in range(4):
            series.append(column_heights(d.capture(), box, fills, cols))
            time.sleep(0.15)
        session.screenshot("displays-bands-tone")
        tone = [max(s[j] for s in series) for j in range(COLUMNS)]
        loudest = max(range(COLUMNS), key=lambda j: tone[j])
        high = [tone[j] for j in range(COLUMNS) if centre_hz(j) >= 1500.0]
        print("     columns on the %g Hz tone: %s (tallest %d, at %.0f Hz)" %
              (TONE_HZ, tone, loudest, centre_hz(loudest)))
        check("on the tone the tallest column is the one around %g Hz" % TONE_HZ,
              abs(centre_hz(loudest) / TONE_HZ - 1.0) < 0.3, "%.0f Hz" % centre_hz(loudest))
        # The graph's height is 84 analyser units of 6 ln(amplitude): 121.6 dB.
        db = lambda px: px * 84.0 * 20.0 / (6.0 * math.log(10.0)) / h
        below = db(tone[loudest] - max(high))
        print("     the columns from 1.5 kHz up stand %.0f dB or more under the tallest" % below)
        check("on the tone the columns from 1.5 kHz up stay 40 dB under the tallest",
              tone[loudest] > 0 and below >= 40.0, "%.0f dB: %s" % (below, high))

        # --- the curve editor against a change drawn into it
        open_page(1)
        flat = d.settle(seconds=5, box=page)
        editor = curve_box(flat, page)
        check("the curve editor found (its response line)", editor is not None)
        if editor is not None:
            span = editor[2] - editor[0]
            x = editor[0] + int(round(span * math.log(1000.0 / 10.0) / math.log(2400.0)))
            far = editor[0] + int(round(span * math.log(50.0 / 10.0) / math.log(2400.0)))
            middle = response_row(flat, editor, x)
            got = {}
            for name, dy in (("up", -40), ("down", 40)):
                # Drawn with the left button, as an engineer draws a boost
                # (or a cut) around 1 kHz.
                d.drag(x - 60, middle + dy, x + 60, middle + dy, steps=16)
                d.move(*corner)
                time.sleep(1.0)
                picture = d.settle(seconds=5, box=page)
                session.screenshot("displays-curve-%s" % name)
                got[name] = (response_row(picture, editor, x), response_row(picture, editor, far))
            print("     editor columns %d..%d; response at 1 kHz (x %d): flat y %s, drawn up %s, "
                  "drawn down %s (at x %d: %s, %s)" %
                  (editor[0], editor[2], x, middle, got["up"][0], got["down"][0], far,
                   got["up"][1], got["down"][1]))
            for name, dy in (("up", -40), ("down", 40)):
                at, away = got[name]
                check("drawn %d px %s at 1 kHz, the response follows there within 4 px" %
                      (abs(dy), name), at is not None and abs(at - (middle + dy)) <= 4, at)
                check("drawn %s, the response stays flat at 50 Hz" % name, away == middle, away)

        code = program.stop()
        check("program stopped cleanly", code == 0, code)
        check("no sanitizer report", "Sanitizer" not in program.output())
    print("     %.0f s" % (time.monotonic() - began))
    return 1 if check.failures else 0


# --- the curve editor: its realised response is the light accent line.

def is_response(p):
    return p[2] >= 180 and p[1] >= 150 and p[0] < 140


def curve_box(picture, page):
    """The editor: the columns its response line spans while flat (one row
    across the editor), and the rows within reach of it (the line stands
    at the editor's middle; +-12 dB keeps within 150 rows of it)."""
    x0, y0, x1, y1 = page
    for y in range(y0, min(y1, y0 + 500)):
        xs = [x for x, p in enumerate(picture.row(y, x0, x1), x0) if is_response(p)]
        if len(xs) > (x1 - x0) // 2:
            return xs[0], max(y0, y - 150), xs[-1] + 1, min(y1, y + 150)
    return None


def response_row(picture, box, x):
    """The response line's row at column x (its middle), or None."""
    ys = [y for y in range(box[1], box[3]) if is_response(picture.at(x, y))]
    return (ys[0] + ys[-1]) // 2 if ys else None


if __name__ == "__main__":
    sys.exit(main())
