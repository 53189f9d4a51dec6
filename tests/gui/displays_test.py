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
- curve editor: its spectrum bars (the equaliser's output in the full
  accent under the curve) rise on programme, stand at many heights and
  change from picture to picture, at the frame cycle's cadence; on the
  low tone alone the tallest is the one around 100 Hz and those from
  1.5 kHz up stay empty; "Hide CPU heavy monitoring" set (the setting's
  title is the inverse of its value) takes them away within a second;
  then, bars hidden, a change drawn into it redraws it within a second:
  the curve drawn 40 px up, then down, around 1 kHz moves the realised
  response there and leaves it flat at 50 Hz, on its 10 Hz .. 24 kHz
  logarithmic axis.
The pictures go to QL_GUI_SHOTS when it is set.
"""

import math
import os
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver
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
# How long the window may take to show a page or a change (a loaded machine
# draws late).
PATIENCE = 30.0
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

        def open_page(k, shows):
            """The page K opened from its tab, once a picture SHOWS it."""
            r = tabs[k].box
            d.click((r[0] + r[2]) // 2, (r[1] + r[3]) // 2)
            d.move(*corner)
            check("page %d opens" % k, bool(xdriver.wait_for(lambda: shows(d.capture()), PATIENCE,
                                                             pause=0.2)))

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
        # last's right edge are the graph's. One picture can hold only the
        # columns the programme has raised so far (a loaded machine showed
        # half of them, and every later reading fell on the wrong column):
        # the extent is that of several pictures together, taken until three
        # running add nothing to it.
        lit, same = set(), 0
        end = time.monotonic() + 10
        while time.monotonic() < end and same < 3:
            tops = column_tops(d.capture(), box, fills)
            now = lit | {i for i, t in enumerate(tops) if t > 0}
            same = same + 1 if now == lit else 0
            lit = now
            time.sleep(0.2)
        lit = sorted(lit)
        left, width = box[0] + lit[0], lit[-1] + 1 - lit[0]
        cols = columns(left, width)
        h = box[3] - box[1]
        series = changing_series(lambda: column_heights(d.capture(), box, fills, cols), 8)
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
        check("the columns change from picture to picture (150 ms apart or more)",
              moved >= len(series) - 2, "%d of %d" % (moved, len(series) - 1))

        # The cadence: distinct pictures of the graph's middle row.
        check_cadence(check, d, "graph", [(box[1] + box[3]) // 2], box[0], box[2])

        # --- the curve editor's bars on programme
        open_page(1, lambda p: curve_box(p, page) is not None)
        editor, middle, bottom, bars = curve_bars_on_programme(check, session, d, page)

        # --- the RF spectrum on programme
        open_page(2, lambda p: rf_box(p, page) is not None)
        rf = rf_box(d.capture(), page)
        check("the RF spectrum found (its shaded mask)", rf is not None)
        if rf is not None:
            w = rf[2] - rf[0]
            traces = changing_series(lambda: bright_trace(d.capture(), rf), 6)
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
        open_page(0, lambda p: graph_box(p, page) == box)
        heights = lambda: column_heights(d.capture(), box, fills, cols)
        wait_for_tone(heights, first)
        # The graph's height is 84 analyser units of 6 ln(amplitude): 121.6 dB.
        db = lambda px: px * 84.0 * 20.0 / (6.0 * math.log(10.0)) / h

        def fallen():
            """The programme's last columns from 1.5 kHz up fallen 40 dB
            under the tallest (the analyser lets them fall over a second or
            so, a loaded machine's window later)."""
            now = heights()
            top = [now[j] for j in range(COLUMNS) if centre_hz(j) >= 1500.0]
            return max(now) > 0 and db(max(now) - max(top)) >= 40.0

        xdriver.wait_for(fallen, PATIENCE, pause=0.2)
        tone, loudest, high = on_tone(session, "columns", "displays-bands-tone", heights)
        check("on the tone the tallest column is the one around %g Hz" % TONE_HZ,
              abs(centre_hz(loudest) / TONE_HZ - 1.0) < 0.3, "%.0f Hz" % centre_hz(loudest))
        below = db(tone[loudest] - max(high))
        print("     the columns from 1.5 kHz up stand %.0f dB or more under the tallest" % below)
        check("on the tone the columns from 1.5 kHz up stay 40 dB under the tallest",
              tone[loudest] > 0 and below >= 40.0, "%.0f dB: %s" % (below, high))

        # --- the curve editor's bars on the tone alone, then hidden
        open_page(1, lambda p: curve_box(p, page) is not None)
        if bars is not None:
            curve_bars_on_tone(check, session, d, editor, middle, bottom, bars)
        else:
            hide_heavy(d, True)

        # --- the curve editor against a change drawn into it (bars hidden)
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
                # Judged once the response has followed (waited for).
                picture = xdriver.wait_for(lambda: (lambda p: p if (lambda at: at is not None and abs(
                    at - (middle + dy)) <= 4)(response_row(p, editor, x)) else None)(
                    d.settle(seconds=5, box=page)), PATIENCE, pause=0.2) or \
                    d.settle(seconds=5, box=page)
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


def wait_for_tone(heights, first):
    """Until the input reaches the tone. It starts PROGRAMME_SECONDS after
    the programme first raised the columns, but a loaded machine can feed
    the input late by seconds: the tone's mark is the columns from 1.5 kHz
    up fallen under half the tallest in two pictures running (on programme
    they stand near it), looked for until 20 s past the tone's start. Then
    the programme's last columns left to fall (waited for by the caller)."""
    deadline = first + PROGRAMME_SECONDS + 20.0
    time.sleep(max(0.0, first + PROGRAMME_SECONDS - 1.0 - time.monotonic()))
    running = 0
    while time.monotonic() < deadline and running < 2:
        h = heights()
        high = [h[j] for j in range(COLUMNS) if centre_hz(j) >= 1500.0]
        running = running + 1 if max(h) > 0 and max(high) < max(h) / 2 else 0
        time.sleep(0.1)
    late = time.monotonic() - (first + PROGRAMME_SECONDS)
    print("     the tone reached the graph %.1f s after its place in the input%s" %
          (late, "" if running >= 2 else " (not seen: measured anyway)"))


def on_tone(session, name, shot, heights):
    """The 33 heights on the tone alone, each the highest of four pictures
    150 ms apart (HEIGHTS reads one), the tallest's index and the heights
    of those from 1.5 kHz up."""
    series = []
    for _ in range(4):
        series.append(heights())
        time.sleep(0.15)
    session.screenshot(shot)
    tone = [max(s[j] for s in series) for j in range(COLUMNS)]
    loudest = max(range(COLUMNS), key=lambda j: tone[j])
    high = [tone[j] for j in range(COLUMNS) if centre_hz(j) >= 1500.0]
    print("     %s on the %g Hz tone: %s (tallest %d, at %.0f Hz)" %
          (name, TONE_HZ, tone, loudest, centre_hz(loudest)))
    return tone, loudest, high


def changing_series(read, count, gap=0.15, seconds=5.0):
    """COUNT readings of a moving display, each taken GAP or more after the
    one before and waited for (up to SECONDS) until it differs from it: a
    loaded machine draws some frames late, and a reading taken at a fixed
    time would then count a late frame as a still display. A display that
    stands still for SECONDS repeats its reading."""
    series = [read()]
    while len(series) < count:
        time.sleep(gap)
        got = xdriver.wait_for(lambda: (lambda r: [r] if r != series[-1] else None)(read()),
                               seconds, pause=0.02)
        series.append(got[0] if got else series[-1])
    return series


def check_cadence(check, d, name, rows, x0, x1):
    """Distinct pictures of ROWS between x0 and x1, watched until 24 have
    come (3 s here) or for at most 30 s (a whole-screen capture every 5 ms is
    slow on a loaded machine, and two seconds there saw only 8 changes): a
    quarter of the changes come 83 ms apart or less, as the frame cycle
    redraws a moving display."""
    times, last, t0 = [], None, time.monotonic()
    while time.monotonic() - t0 < 30.0 and len(times) < 24:
        time.sleep(0.005)
        picture = d.capture()
        now_rows = [picture.row(y, x0, x1) for y in rows]
        if now_rows != last:
            now = time.monotonic()
            if not times or now - times[-1] >= 0.010:
                times.append(now)
            last = now_rows
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    quarter = gaps[len(gaps) // 4] if gaps else float("inf")
    watch = time.monotonic() - t0
    print("     %s rows: %.1f distinct pictures a second, a quarter %.0f ms or less apart" %
          (name, len(times) / watch, 1000.0 * quarter))
    check("the %s redraws at the frame cycle (a quarter of its changes 83 ms apart or less)" % name,
          len(gaps) >= 8 and quarter <= 1.0 / 12.0,
          "%d changes, quarter %.0f ms" % (len(times), 1000.0 * quarter))


# --- the curve editor's spectrum bars: the output's in the light accent
# (the response line's colour) up from the graph's bottom; the input's
# bars, fainter, show only where they stand above (and as a narrow bar at
# each column's left edge).

def hide_heavy(d, hidden):
    d.request({str(HIDE_HEAVY): {"new_value": "1" if hidden else "0"}})


def accent_count(picture, y, x0, x1):
    return sum(1 for p in picture.row(y, x0, x1) if is_response(p))


def bars_bottom(pictures, editor, middle, page):
    """The graph's bottom: one under the lowest row below the response line
    where the accent fills an eighth of the width (every bar that stands
    covers the bottom row)."""
    x0, x1 = editor[0], editor[2]
    lows = [y for picture in pictures for y in range(middle + 3, page[3])
            if accent_count(picture, y, x0, x1) >= (x1 - x0) // 8]
    return max(lows) + 1 if lows else None


def bar_heights(picture, editor, bottom, cols):
    """Each column's height: the run of the accent up from the bottom row,
    the median over the column's right four fifths (the left fifth holds
    the input's narrow bar)."""
    out = []
    for a, b in cols:
        runs = []
        for x in range(a + (b - a) // 5 + 1, b):
            y = bottom - 1
            while y > editor[1] and is_response(picture.at(x, y)):
                y -= 1
            runs.append(bottom - 1 - y)
        runs.sort()
        out.append(runs[len(runs) // 2] if runs else 0)
    return out


def curve_bars_on_programme(check, session, d, page):
    """The editor found with its bars hidden (its flat response line), then
    its bars shown on programme: they rise, stand at many heights, change
    from picture to picture and redraw at the frame cycle. Gives the
    editor's box, the response line's row, the graph's bottom and the bar
    columns (None where not found)."""
    hide_heavy(d, True)
    # Still once the bars are gone (they move on programme).
    flat = d.settle(seconds=PATIENCE, box=page)
    editor = curve_box(flat, page)
    check("the curve editor found, bars hidden (its flat response line)", editor is not None)
    middle = response_row(flat, editor, (editor[0] + editor[2]) // 2) if editor else None
    if middle is None:
        return editor, None, None, None
    hide_heavy(d, False)
    pictures, end = [], time.monotonic() + PATIENCE
    while time.monotonic() < end:
        picture = d.capture()
        if max(accent_count(picture, y, editor[0], editor[2])
               for y in range(middle + 3, page[3])) >= (editor[2] - editor[0]) // 8:
            pictures.append(picture)
            break
        time.sleep(0.2)
    if not check("with the bars shown the programme raises them", bool(pictures)):
        return editor, middle, None, None
    for _ in range(7):
        time.sleep(0.15)
        # The next picture that differs from the one before (a loaded
        # machine draws some frames late), or the same after 5 s.
        last = pictures[-1]
        pictures.append(xdriver.wait_for(lambda: (lambda p: p if p.differs(
            last, box=(editor[0], middle, editor[2], page[3])) else None)(d.capture()), 5.0,
            pause=0.02) or d.capture())
    session.screenshot("displays-curve-bars-programme")
    bottom = bars_bottom(pictures, editor, middle, page)
    if not check("the bars' bottom found", bottom is not None):
        return editor, middle, None, None
    cols = columns(editor[0], editor[2] - editor[0])
    series = [bar_heights(picture, editor, bottom, cols) for picture in pictures]
    distinct = [len(set(round(v / 2.0) for v in s)) for s in series]
    moved = sum(1 for a, b in zip(series, series[1:]) if a != b)
    print("     curve editor %s, response line at y %d, bars' bottom at y %d; bars on programme: %s"
          % (editor, middle, bottom, series[-1]))
    print("     distinct heights %s, %d of %d pictures changed" %
          (distinct, moved, len(series) - 1))
    check("on programme the 33 bars stand at many heights (5 or more distinct, 2 px apart)",
          min(distinct) >= 5, distinct)
    check("the bars change from picture to picture (150 ms apart or more)",
          moved >= len(series) - 2, "%d of %d" % (moved, len(series) - 1))
    # Three rows across the bars' lower half (a row changes as a bar's top
    # crosses it).
    check_cadence(check, d, "curve editor's bars",
                  [bottom - k * (bottom - middle) // 6 for k in (1, 2, 3)], editor[0], editor[2])
    return editor, middle, bottom, cols


def curve_bars_on_tone(check, session, d, editor, middle, bottom, cols):
    """On the low tone alone the tallest bar is the one around the tone and
    those from 1.5 kHz up stay empty; with "Hide CPU heavy monitoring" set
    no bar stays (nothing of the accent below the response line)."""
    heights = lambda: bar_heights(d.capture(), editor, bottom, cols)
    # The page just opened: its bars stand once its first frames are drawn.
    xdriver.wait_for(lambda: max(heights()) > 0, PATIENCE, pause=0.2)
    tone, loudest, high = on_tone(session, "bars", "displays-curve-bars-tone", heights)
    check("on the tone the tallest bar is the one around %g Hz" % TONE_HZ,
          tone[loudest] > 0 and abs(centre_hz(loudest) / TONE_HZ - 1.0) < 0.3,
          "%.0f Hz" % centre_hz(loudest))
    check("on the tone the bars from 1.5 kHz up stay empty", max(high) <= 1, high)
    hide_heavy(d, True)

    def lit_rows():
        picture = d.capture()
        return max(accent_count(picture, y, editor[0], editor[2]) for y in range(middle + 3, bottom))

    # Waited for (bounded), not read after a fixed second: a loaded machine
    # may draw the next frame later than that.
    xdriver.wait_for(lambda: lit_rows() <= 2, 15, pause=0.3)
    session.screenshot("displays-curve-bars-hidden")
    lit = lit_rows()
    print("     bars hidden: at most %d accent pixels a row under the response line" % lit)
    check("\"Hide CPU heavy monitoring\" set, the bars are gone", lit <= 2, lit)


if __name__ == "__main__":
    sys.exit(main())
