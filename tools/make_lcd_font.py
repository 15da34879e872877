#!/usr/bin/python3
"""Builds resources/fonts/lcd_rounded.ttf, the LCD face of the sample-rate display.

Every glyph is made of capsule-shaped segments (bars with round ends), like the
segments of a small backlit LCD. The face only carries what the display needs:
digits, space, point, minus, plus, colon and the letters of "Hz" and "kHz".

Metrics are chosen for the way the display draws it: JUCE asks for a point height
of 78, and with the ascender equal to the em the digits come out 38 px tall and
vertically centred in the 50 px display (the descender balances the digit height
inside the line box, which JUCE centres). Run with /usr/bin/python3 (Debian's
python3-fonttools).
"""

import math
import pathlib

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.timeTools import timestampFromString
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen

FAMILY = "QV7R LCD Rounded"
STYLE = "Regular"
VERSION = "1.000"
UNITS_PER_EM = 1024
ASCENDER = 1024
DIGIT_HEIGHT = 500
DESCENDER = -(ASCENDER - DIGIT_HEIGHT)

STROKE = 60            # segment thickness
GAP = 20               # clearance between neighbouring segment ends
SLANT_DEGREES = 4.0    # the slight lean of a real LCD's digits
DIGIT_ADVANCE = 370
SIDE_BEARING = 40
CELL_WIDTH = DIGIT_ADVANCE - 2 * SIDE_BEARING
Z_WIDTH = 260
Z_HEIGHT = 340

RELEASED = timestampFromString("Mon Jan  1 00:00:00 2024")   # fixed, so rebuilds are identical
KAPPA = 0.5522847498   # cubic approximation of a quarter circle

# Segment names of a seven-segment cell: a top, b upper right, c lower right,
# d bottom, e lower left, f upper left, g middle.
DIGIT_SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc",
    "5": "afgcd", "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def capsule(pen, p1, p2, radius):
    """Draws one clockwise capsule (TrueType outer-contour direction)."""
    (x1, y1), (x2, y2) = p1, p2
    length = math.hypot(x2 - x1, y2 - y1)
    ux, uy = (x2 - x1) / length, (y2 - y1) / length
    nx, ny = -uy, ux

    def at(cx, cy, a, b):
        return (cx + a * ux * radius + b * nx * radius, cy + a * uy * radius + b * ny * radius)

    def half_turn(cx, cy, sign):
        # from +n (sign 1) or -n (sign -1) round the end that faces sign * u
        k = KAPPA
        pen.curveTo(at(cx, cy, sign * k, sign * 1), at(cx, cy, sign * 1, sign * k), at(cx, cy, sign * 1, 0))
        pen.curveTo(at(cx, cy, sign * 1, -sign * k), at(cx, cy, sign * k, -sign * 1), at(cx, cy, 0, -sign * 1))

    pen.moveTo(at(x1, y1, 0, 1))
    pen.lineTo(at(x2, y2, 0, 1))
    half_turn(x2, y2, 1)
    pen.lineTo(at(x1, y1, 0, -1))
    half_turn(x1, y1, -1)
    pen.closePath()


def dot(pen, cx, cy, radius):
    capsule(pen, (cx - 0.001, cy), (cx + 0.001, cy), radius)


class Cell:
    """Corner points of a segment cell whose ink spans x0..x1 and y0..y1."""

    def __init__(self, x0, x1, y0=0, y1=DIGIT_HEIGHT):
        r = STROKE / 2
        self.left, self.right = x0 + r, x1 - r
        self.bottom, self.top = y0 + r, y1 - r
        self.middle = (self.bottom + self.top) / 2
        # inset of a segment end from its corner so that round ends clear each other by GAP
        self.inset = (STROKE + GAP) / math.sqrt(2)

    def segment(self, pen, name):
        i, l, r, b, m, t = self.inset, self.left, self.right, self.bottom, self.middle, self.top
        ends = {
            "a": ((l + i, t), (r - i, t)),
            "b": ((r, t - i), (r, m + i)),
            "c": ((r, m - i), (r, b + i)),
            "d": ((l + i, b), (r - i, b)),
            "e": ((l, m - i), (l, b + i)),
            "f": ((l, t - i), (l, m + i)),
            "g": ((l + i, m), (r - i, m)),
            "j": (((l + r) / 2, t - i), ((l + r) / 2, m + i)),   # upper centre bar
            "p": (((l + r) / 2, m - i), ((l + r) / 2, b + i)),   # lower centre bar
        }
        capsule(pen, *ends[name], STROKE / 2)

    def segments(self, pen, names):
        for name in names:
            self.segment(pen, name)


def digit_cell():
    return Cell(SIDE_BEARING, SIDE_BEARING + CELL_WIDTH)


def draw_z(pen):
    # bars run into opposite corners and the diagonal links the other two, as on a
    # fourteen-segment display; a little taller than the middle bar so it reads as a z
    cell = Cell(SIDE_BEARING, SIDE_BEARING + Z_WIDTH, 0, Z_HEIGHT)
    i, l, r, b, t = cell.inset, cell.left, cell.right, cell.bottom, cell.top
    radius = STROKE / 2
    capsule(pen, (l, t), (r - i, t), radius)
    capsule(pen, (r, t - 0.9 * i), (l, b + 0.9 * i), radius)
    capsule(pen, (l + i, b), (r, b), radius)


def draw_k(pen):
    cell = digit_cell()
    cell.segments(pen, "fe")
    i = cell.inset
    capsule(pen, (cell.left + i * 0.9, cell.middle), (cell.right - i * 0.3, DIGIT_HEIGHT / 2 + STROKE / 2 - i * 0.3),
            STROKE / 2)
    capsule(pen, (cell.left + i * 0.9, cell.middle - i * 0.6), (cell.right, cell.bottom + i * 0.3), STROKE / 2)


GLYPHS = {
    # name: (character, advance, drawing function)
    "space": (" ", 190, None),
    "period": (".", 130, lambda pen: dot(pen, 65, STROKE / 2, STROKE * 0.55)),
    "colon": (":", 130, lambda pen: (dot(pen, 65 + DIGIT_HEIGHT * 0.12, DIGIT_HEIGHT * 0.68, STROKE * 0.55),
                                     dot(pen, 65 + DIGIT_HEIGHT * 0.03, DIGIT_HEIGHT * 0.24, STROKE * 0.55))),
    "hyphen": ("-", DIGIT_ADVANCE, lambda pen: digit_cell().segment(pen, "g")),
    "plus": ("+", DIGIT_ADVANCE, lambda pen: digit_cell().segments(pen, "gjp")),
    "H": ("H", DIGIT_ADVANCE, lambda pen: digit_cell().segments(pen, "bcefg")),
    "z": ("z", Z_WIDTH + 2 * SIDE_BEARING, draw_z),
    "k": ("k", DIGIT_ADVANCE, draw_k),
}
DIGIT_NAMES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
for number, digit_name in enumerate(DIGIT_NAMES):
    GLYPHS[digit_name] = (str(number), DIGIT_ADVANCE,
                          lambda pen, segs=DIGIT_SEGMENTS[str(number)]: digit_cell().segments(pen, segs))


def draw_notdef(pen):
    cell = digit_cell()
    cell.segments(pen, "adef" + "bc")


def build_glyph(draw):
    tt_pen = TTGlyphPen(None)
    if draw is not None:
        slant = math.tan(math.radians(SLANT_DEGREES))
        draw(TransformPen(Cu2QuPen(tt_pen, max_err=0.5), (1, 0, slant, 1, 0, 0)))
    return tt_pen.glyph()


def build_font(path):
    order = [".notdef"] + list(GLYPHS)
    glyphs = {".notdef": build_glyph(draw_notdef)}
    advances = {".notdef": DIGIT_ADVANCE}
    cmap = {}
    for name, (char, advance, draw) in GLYPHS.items():
        glyphs[name] = build_glyph(draw)
        advances[name] = advance
        cmap[ord(char)] = name

    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    metrics = {}
    for name in order:
        glyph = glyf[name]
        glyph.recalcBounds(glyf)
        metrics[name] = (advances[name], getattr(glyph, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENDER, descent=DESCENDER, lineGap=0)
    fb.setupNameTable({
        "copyright": "Copyright 2024 Marrowtone",
        "familyName": FAMILY,
        "styleName": STYLE,
        "uniqueFontIdentifier": f"Marrowtone: {FAMILY} {STYLE}: {VERSION}",
        "fullName": f"{FAMILY} {STYLE}",
        "psName": FAMILY.replace(" ", "") + "-" + STYLE,
        "version": f"Version {VERSION}",
        "manufacturer": "Marrowtone",
        "licenseDescription": "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        "licenseInfoURL": "https://openfontlicense.org",
    })
    fb.setupOS2(sTypoAscender=ASCENDER, sTypoDescender=DESCENDER, sTypoLineGap=0,
                usWinAscent=ASCENDER, usWinDescent=-DESCENDER,
                sxHeight=DIGIT_HEIGHT // 2, sCapHeight=DIGIT_HEIGHT,
                usWeightClass=400, achVendID="MRWT", fsType=0,
                fsSelection=0x40)   # REGULAR
    fb.setupPost(italicAngle=-SLANT_DEGREES)
    fb.setupHead(unitsPerEm=UNITS_PER_EM, fontRevision=float(VERSION), created=RELEASED, modified=RELEASED)
    fb.setupMaxp()
    fb.save(str(path))


if __name__ == "__main__":
    out = pathlib.Path(__file__).resolve().parent.parent / "resources" / "fonts" / "lcd_rounded.ttf"
    out.parent.mkdir(parents=True, exist_ok=True)
    build_font(out)
    print(f"wrote {out} ({out.stat().st_size} bytes)")
