#!/usr/bin/env python3
"""Group headers greyed or not by the switch their group follows, as the
window draws them from the first picture on.

group_headers_test.py QUILLON: the program on a first start (no settings
file) under a private Xvfb, with a structure file of one page laid out as
the declipper's "Input" page: the "Input signal" group (a header no switch
greys), "Input MP3" with its switch "Input might be lossy", "Lossy input
settings" with its two rows, and "Input tilt" with its switch "Input might
be tilted". A header's state reads from another item's enabled flag that
the state pass sets after the header's own row (it sees that flag from the
pass before), so a window that runs the pass only once, or only on a
change, leaves such a header greyed with its switch on. Read from the
screen, each header's ink against the bright ink of "Input signal":
- at a first start (the declipper on, both switches on) every header is
  bright, while "Expect lossy overshoots up to" is greyed (it asks for a
  smearing of at least one sample, 0 at a first start);
- a click on "Input might be lossy" turns it off ("/json" reads 0): its
  header greys and "Lossy input settings" goes with its rows, "Input
  tilt" stays bright; a click on "Input might be tilted" greys "Input
  tilt";
- after a restart with both switches off, both on again through "/json":
  the headers are bright again.
"""

import sys

import program_session
import screen_text
import xdriver

SIGNAL, MP3, LOSSY, TILT = 20151, 20152, 23404, 20150  # the group headers
ANALOG = 356  # "Input is analog or resampled"
MP3_ON, SMEARING, OVERSHOOTS = 1546, 353, 352
TILT_ON, TILT_ONLY = 367, 363
PAGE = 23044


def structure():
    groups = [(SIGNAL, [ANALOG]), (MP3, [MP3_ON]), (LOSSY, [SMEARING, OVERSHOOTS]),
              (TILT, [TILT_ON, TILT_ONLY])]
    menus = [{"menu": [header, -1], "menuWidgets": [{"widget": [w, -1]} for w in widgets]}
             for header, widgets in groups]
    return {"pages": [{"page": [PAGE, -1], "url": "/", "navigationOptions": [{"isHomepage": True}],
                       "pageContents": [{"section": [-1, -1], "sectionContents": menus}]}]}


def brightest(run):
    return max(run.ink)


def page_rows(picture, page):
    """The page's text runs at its left edge, top to bottom: headers on the
    page's ground, rows on their own."""
    runs = screen_text.text_runs(picture, box=page)
    left = [r for r in runs if r.box[0] < page[0] + 60]
    return sorted(left, key=lambda r: r.box[1])


def header_runs(picture, page):
    """The four headers' runs (on the page's black ground), top to bottom."""
    return [r for r in page_rows(picture, page) if max(r.ground) < 16]


def main():
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        d, corner = session.start_on_structure(check, structure())
        value = lambda item: d.request({str(item): {}})[str(item)]
        page = d.page

        def look(name, before=None):
            """The page (once it has redrawn from BEFORE: a loaded machine
            draws a change late) and its headers."""
            d.move(*corner)
            picture = d.settle(box=page) if before is None else \
                d.redrawn(before, seconds=30, box=page)
            folder_shot = session.screenshot(name)
            headers = header_runs(folder_shot, page)
            return folder_shot, headers

        picture, headers = look("headers-first-start")
        check("four group headers on the page", len(headers) == 4, [r.box for r in headers])
        if len(headers) != 4:
            return 1
        signal_ink = brightest(headers[0])
        # The theme's text on the page's ground: a greyed header reads about
        # 184, an enabled one the full white.
        check("first start: Input signal drawn bright", signal_ink >= 230, signal_ink)
        check("the declipper and both switches on at a first start",
              [value(351)["value"], value(MP3_ON)["value"], value(TILT_ON)["value"]] ==
              ["1", "1", "1"])
        for name, run in zip(("Input MP3", "Lossy input settings", "Input tilt"), headers[1:]):
            check("first start: %s as bright as Input signal" % name,
                  brightest(run) >= signal_ink - 8, (brightest(run), signal_ink))
        rows = [r for r in page_rows(picture, page) if max(r.ground) >= 16]
        # The rows below the lossy header: smearing, then the overshoots
        # slider, greyed while the smearing is 0.
        lossy_rows = [r for r in rows if headers[2].box[1] < r.box[1] < headers[3].box[1]]
        check("the two lossy rows", len(lossy_rows) == 2, [r.box for r in lossy_rows])
        if len(lossy_rows) == 2:
            check("first start: a greyed row reads darker (Expect lossy overshoots)",
                  brightest(lossy_rows[1]) < brightest(lossy_rows[0]) - 40,
                  (brightest(lossy_rows[1]), brightest(lossy_rows[0])))
        grey_limit = signal_ink - 40

        # The lossy switch off by a click on its row.
        mp3_row = [r for r in rows if headers[1].box[1] < r.box[1] < headers[2].box[1]]
        check("the lossy switch's row", len(mp3_row) == 1)
        if not mp3_row:
            return 1
        x0, y0, x1, y1 = mp3_row[0].box
        d.click((x0 + x1) // 2, (y0 + y1) // 2)
        check("the click turns the lossy switch off",
              xdriver.wait_for(lambda: value(MP3_ON)["value"] == "0", 30))
        # The lossy settings follow the switch's group: they go with it.
        picture, headers = look("headers-lossy-off", picture)
        check("lossy off: three group headers left (the lossy settings gone)",
              len(headers) == 3, [r.box for r in headers])
        if len(headers) == 3:
            check("lossy off: Input MP3 greyed", brightest(headers[1]) < grey_limit,
                  brightest(headers[1]))
            check("lossy off: Input tilt still bright", brightest(headers[2]) >= signal_ink - 8,
                  brightest(headers[2]))
            tilt_row = [r for r in page_rows(picture, page)
                        if max(r.ground) >= 16 and r.box[1] > headers[2].box[1]]
            check("the tilt switch's row", bool(tilt_row))
            if tilt_row:
                x0, y0, x1, y1 = tilt_row[0].box
                d.click((x0 + x1) // 2, (y0 + y1) // 2)
                check("the click turns the tilt switch off",
                      xdriver.wait_for(lambda: value(TILT_ON)["value"] == "0", 30))
                picture, headers = look("headers-tilt-off", picture)
                check("tilt off: three group headers", len(headers) == 3)
                if len(headers) == 3:
                    check("tilt off: Input tilt greyed", brightest(headers[2]) < grey_limit,
                          brightest(headers[2]))

        # A restart from the settings file with both off, both set on again
        # from outside (no click on the page).
        check("stopped", program.stop() == 0)
        check("started again", program.start())
        d = program.driver
        d.move(*corner)
        off = d.settle(box=page)
        d.request({str(MP3_ON): {"new_value": "1"}, str(TILT_ON): {"new_value": "1"}})
        xdriver.wait_for(
            lambda: value(MP3_ON)["value"] == "1" and value(TILT_ON)["value"] == "1", 30)
        picture, headers = look("headers-restart-on", off)
        check("four group headers after the restart", len(headers) == 4)
        for name, run in zip(("Input MP3", "Lossy input settings", "Input tilt"), headers[1:]):
            check("restart, switches on: %s bright" % name, brightest(run) >= signal_ink - 8,
                  (brightest(run), signal_ink))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
