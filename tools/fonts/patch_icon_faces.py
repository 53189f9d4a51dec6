#!/usr/bin/python3
"""Makes the solid and regular icon faces the GUI embeds from the icon set's
free faces.

Usage: patch_icon_faces.py SOLID_IN REGULAR_IN TEXT_BOLD SOLID_OUT REGULAR_OUT

The interface structure names a few icons of the larger commercial set. The
solid face gets cmap aliases so that those code points show the nearest free
icon, and a full stop (taken from the bold text face, scaled to the icon
face's units) for the "period" icon; the regular face gets the solid eraser,
which the free set only has in solid. Needs python3-fonttools.
"""
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph
from fontTools.ttLib.tables.ttProgram import Program

# Code point missing in the free set -> free code point whose glyph it shows.
SOLID_ALIASES = {
    0xE17C: 0xF0B0,  # filter-list -> filter
    0xE2AA: 0xF2ED,  # trash-can-clock -> trash-can
    0xE22F: 0xF04B,  # play-pause -> play
    0xF8F1: 0xF83E,  # waveform -> wave-square
    0xF347: 0xF061,  # right-from-line -> arrow-right
    0xF34B: 0xF060,  # left-to-line -> arrow-left
}
ERASER = 0xF12D
PERIOD = 0x2E


def unicode_tables(font):
    return [t for t in font["cmap"].tables if t.isUnicode()]


def map_code(font, code, glyph_name):
    for table in unicode_tables(font):
        if table.format == 4 and code > 0xFFFF:
            continue
        table.cmap[code] = glyph_name


def add_glyph(font, name, glyph, advance, lsb):
    order = font.getGlyphOrder()
    if name in order:
        sys.exit("glyph %s exists already" % name)
    font.setGlyphOrder(order + [name])
    font["glyf"].glyphs[name] = glyph
    font["glyf"].glyphOrder = font.getGlyphOrder()
    font["hmtx"].metrics[name] = (advance, lsb)


def copy_scaled(source, source_name, target, target_name):
    scale = target["head"].unitsPerEm / source["head"].unitsPerEm
    glyph = source["glyf"][source_name]
    if glyph.isComposite():
        sys.exit("%s is a composite glyph" % source_name)
    coordinates, end_points, flags = glyph.getCoordinates(source["glyf"])
    copy = Glyph()
    copy.numberOfContours = glyph.numberOfContours
    copy.coordinates = coordinates.copy()
    copy.coordinates.transform(((scale, 0), (0, scale)))
    copy.coordinates.toInt()
    copy.endPtsOfContours = list(end_points)
    copy.flags = bytearray(f & 1 for f in flags)  # on-curve bits only
    copy.program = Program()  # the icon faces carry no hinting
    copy.program.fromBytecode(b"")
    copy.recalcBounds(target["glyf"])
    advance, _ = source["hmtx"].metrics[source_name]
    add_glyph(target, target_name, copy, round(advance * scale), copy.xMin)


def main():
    solid_in, regular_in, text_bold, solid_out, regular_out = sys.argv[1:6]
    solid = TTFont(solid_in)
    regular = TTFont(regular_in)
    bold = TTFont(text_bold)

    solid_cmap = solid.getBestCmap()
    for code, target in SOLID_ALIASES.items():
        if code in solid_cmap:
            sys.exit("U+%04X is mapped already" % code)
        map_code(solid, code, solid_cmap[target])
    copy_scaled(bold, bold.getBestCmap()[PERIOD], solid, "quillon-period")
    map_code(solid, PERIOD, "quillon-period")

    if ERASER in regular.getBestCmap():
        sys.exit("the regular face has an eraser already")
    copy_scaled(solid, solid_cmap[ERASER], regular, "quillon-eraser")
    map_code(regular, ERASER, "quillon-eraser")

    solid.save(solid_out)
    regular.save(regular_out)


if __name__ == "__main__":
    main()
