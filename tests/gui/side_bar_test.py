#!/usr/bin/env python3
"""The navigation side bar keeps its width while a status item's report
comes and goes, so the pages beside it stay where the operator aims.

side_bar_test.py QUILLON: the program under a private Xvfb on a structure
page holding the main input's device drop-down and channel map. The main
input is switched to the FFmpeg device with no stream address and its
channel map moved past the device's two channels, as an engineer half-way
through setting it up leaves it: FFmpeg ends at once, the device restarts
every few seconds, and the side bar's input buffer meter reports "Invalid
input channel(s) selected: ..." while it runs (read through "/json"),
then nothing. Over several of those restarts every screenshot shows the
side bar's edge and the page's row captions where they stood before, and
a screenshot taken while the report shows has it in the side bar, whole:
new lines of text, starting at the bar's left and ending before its edge,
no "...", legible, together longer than one line of the bar.
"""

import os
import sys
import time

import program_session
import screen_text
import xdriver

PAGE = 23044
FFMPEG = "Stream or file (via FFmpeg)"
DEVICE, CHANNEL1, CHANNEL2 = 9994, 516, 517
# The main input's buffer meter, a status item of the side bar.
INPUT_METER = 20281
REPORT = "Invalid input channel"
# Restarts watched: the report shown and gone again this many times.
RESTARTS = 3
WATCH_SECONDS = 60


def report_of(d):
    """The input meter's report as "/json" gives it ("" without one)."""
    member = d.request({str(INPUT_METER): {}}).get(str(INPUT_METER), {})
    return member.get("error", "") if isinstance(member, dict) else ""


def captions_x(picture, edge):
    """The left end of the page's row captions: the leftmost text right of
    the side bar, in the band of the page's first rows (below its title,
    whose run joins the page's frame)."""
    runs = screen_text.text_runs(picture, box=(edge, xdriver.TOP_BAR + 28,
                                               min(picture.width, edge + 600),
                                               xdriver.TOP_BAR + 160))
    return min((r.box[0] for r in runs), default=None)


def keep(picture, name):
    """Saves PICTURE as NAME.png in QL_GUI_SHOTS (when set)."""
    folder = os.environ.get("QL_GUI_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        picture.save_png(os.path.join(folder, name + ".png"))


def scale_rows(picture, edge):
    """The tops of the side bar's rows of scale numbers ("25%", "50%",
    "75%" under a meter, too small for the text reader): rows lit in a few
    columns around each of the three quarters of the bar and nowhere left
    of the first or between them (a caption, a report or a bar is lit
    there too; a tick is one column)."""
    width = edge - 4
    quarters = [width * k // 4 for k in (1, 2, 3)]

    def lit(y, a, b):
        return sum(1 for x in range(a, b) if max(picture.at(x, y)) > 80)

    def numbers(y):
        return (all(lit(y, c - 12, c + 18) >= 2 for c in quarters) and
                lit(y, 5, quarters[0] - 16) == 0 and
                all(lit(y, a + 20, b - 14) <= 1 for a, b in zip(quarters, quarters[1:])))

    rows = [y for y in range(xdriver.TOP_BAR, picture.height) if numbers(y)]
    return [y for y in rows if y - 1 not in rows]


def bar_runs(picture, edge):
    return screen_text.text_runs(picture, box=(0, xdriver.TOP_BAR, edge - 1, picture.height))


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(
            check, {"pages": [program_session.structure_page(PAGE, "/", [DEVICE, CHANNEL1, CHANNEL2],
                                                             home=True)]})

        def value(number):
            return d.request({str(number): {}}).get(str(number), {}).get("value")

        start = d.settle(seconds=10, box=d.page)
        edge = xdriver.page_area(start)[0]
        check("the side bar stands at the window's left", 100 < edge < d.width // 2, edge)
        # The FFmpeg input without an address, its channels past the device's
        # two: the map is set first so the device starts with it.
        d.request({str(CHANNEL1): {"new_value": "3"}, str(CHANNEL2): {"new_value": "4"}})
        d.request({str(DEVICE): {"new_value": FFMPEG}})
        check("the main input is the FFmpeg device",
              xdriver.wait_for(lambda: value(DEVICE) == FFMPEG, 10) is not None, value(DEVICE))
        # Its page drawn for the device, the report not yet shown: the places
        # every later picture is held to.
        xdriver.wait_for(lambda: report_of(d) == "", 20)
        quiet = d.settle(seconds=5, box=d.page)
        edge = xdriver.page_area(quiet)[0]
        rows_x = captions_x(quiet, edge)
        print("     side bar edge %d, row captions at x %s" % (edge, rows_x))
        check("the page's row captions found", rows_x is not None and rows_x > edge)

        edges, lefts, shown = set(), set(), None
        appeared = gone = 0
        report_pictures, quiet_pictures = [], []
        # The latest pictures of the report's present showing: the window
        # draws a state a redraw or more after it is set (seconds later on a
        # loaded machine), so a showing's last pictures are those most
        # likely to hold it.
        episode = []
        # A showing lasts about a second between restarts, and the window
        # draws only some of them (it takes the report up at its own pace):
        # the watch goes on until a picture taken while the report was on
        # holds two lines more at the bar's left than the bar had before (a
        # caption the reader splits in two adds one).
        def left_lines(picture):
            runs = bar_runs(picture, edge)
            left = min((r.box[0] for r in runs), default=0) + 4
            return sum(1 for r in runs if r.box[0] <= left)
        lines_before = left_lines(quiet)
        drawn = []
        was, since, quiet_at = "", time.monotonic(), 0.0
        end = time.monotonic() + WATCH_SECONDS
        # It watches until it also has a picture without the report: on a
        # loaded machine a capture can outlast the short spells between two
        # showings.
        while time.monotonic() < end and not (appeared >= RESTARTS and gone >= RESTARTS and drawn
                                              and quiet_pictures):
            before = report_of(d)
            picture = d.capture()
            after = report_of(d)
            now_edge = xdriver.page_area(picture)[0]
            edges.add(now_edge)
            lefts.add(captions_x(picture, edge))
            if now_edge != edge and len(edges) == 2:
                keep(picture, "side-bar-moved")
            if before == after:
                if REPORT in after and len(drawn) < 5 and left_lines(picture) >= lines_before + 2:
                    drawn.append(picture)
                if (REPORT in after) != (REPORT in was):
                    appeared += REPORT in after
                    gone += REPORT not in after
                    shown = after or shown
                    since = time.monotonic()
                    report_pictures += episode
                    episode = []
                # Pictures of each state once the window may have drawn it
                # (a redraw or more late, later on a loaded machine).
                elif time.monotonic() - since > 0.4:
                    if REPORT in after:
                        episode = (episode + [picture])[-5:]
                    # Several, half a second apart or more: a loaded machine
                    # can still show the report that has just gone in one.
                    if after == "" and len(quiet_pictures) < 8 and \
                            time.monotonic() - quiet_at > 0.5:
                        quiet_pictures.append(picture)
                        quiet_at = time.monotonic()
                was = after
            time.sleep(0.1)
        report_pictures += episode + drawn
        # Without one from the watch, the settled picture taken before it
        # (the page drawn for the device, no report) stands for the state
        # without the report.
        if not quiet_pictures:
            quiet_pictures.append(quiet)
        print("     report %r shown %d times, gone %d times; edges %s, captions at %s" % (
            shown, appeared, gone, sorted(edges), sorted(x for x in lefts if x is not None)))
        check("the device restarted, its report coming and going %d times" % RESTARTS,
              appeared >= RESTARTS and gone >= RESTARTS, (appeared, gone))
        check("the side bar's edge stayed at x %d" % edge, edges == {edge}, sorted(edges))
        check("the page's row captions stayed at x %s" % rows_x, lefts == {rows_x},
              sorted(lefts, key=lambda x: -1 if x is None else x))

        # The report in the side bar: the lines at the bar's left a picture
        # with it has and the one without it has not (the items below it
        # only move down; the readings at the bar's right end change).
        # Of the pictures taken while it showed, the one with the most of it.
        if check("pictures with and without the report", report_pictures and quiet_pictures):
            quiet_picture = quiet_pictures[-1]
            steady_runs = bar_runs(quiet_picture, edge)
            # The window draws a state a while after "/json" tells it, on a
            # loaded machine seconds after: a picture of either state may
            # show the other. What every picture shows, the one before the
            # first restart among them, is the bar's own; the report is what
            # some pictures add to it.
            pictures = [quiet] + quiet_pictures + report_pictures
            steady = set.intersection(*({(r.box[0], r.box[2], r.box[3] - r.box[1])
                                         for r in bar_runs(p, edge)} for p in pictures))
            left = min(r.box[0] for r in steady_runs) + 4

            def report_lines(picture):
                # The report's lines follow one another; a label whose run
                # the reader split or joined otherwise stands apart.
                new = sorted((r for r in bar_runs(picture, edge) if r.box[0] <= left and
                              (r.box[0], r.box[2], r.box[3] - r.box[1]) not in steady),
                             key=lambda r: r.box[1])
                groups = []
                for r in new:
                    if groups and r.box[1] - groups[-1][-1].box[3] <= 8:
                        groups[-1].append(r)
                    else:
                        groups.append([r])
                return max(groups, key=lambda g: sum(r.box[2] - r.box[0] for r in g), default=[])

            report_picture, lines = max(((p, report_lines(p)) for p in pictures),
                                        key=lambda c: sum(r.box[2] - r.box[0] for r in c[1]))
            keep(report_picture, "side-bar-report")
            keep(quiet_picture, "side-bar-quiet")
            print("     report lines", lines)
            check("the report shows in the side bar on more than one line", len(lines) >= 2, lines)
            check("its lines end inside the bar", all(r.box[2] <= edge - 3 for r in lines),
                  (edge, lines))
            check("its lines are whole (no \"...\")",
                  not any(screen_text.ellipsis_in(report_picture, r) for r in lines))
            check("its lines are legible", all(r.contrast >= 4.5 for r in lines), lines)
            check("together longer than one line of the bar",
                  sum(r.box[2] - r.box[0] for r in lines) > 1.5 * edge, lines)
            # The input meter's scale numbers give way to the report: it
            # never stands between the bar and its numbers.
            # A picture of the watch without the report's lines, the one
            # with its meters' scales whole (the picture before the first
            # restart can stand before the input meter drew its scale).
            clear = min(quiet_pictures + report_pictures,
                        key=lambda p: (len(report_lines(p)), -len(scale_rows(p, edge))))
            rows = (scale_rows(clear, edge), scale_rows(report_picture, edge))
            print("     rows of scale numbers without the report %s, with it %s" % rows)
            check("with the report the input meter's scale is hidden, the other meters' kept",
                  len(rows[0]) == len(rows[1]) + 1 >= 2, rows)
        check("the program runs on", program.running())
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
