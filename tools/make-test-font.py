#!/usr/bin/python3
# Writes the small TrueType face the font tests draw with ("Zolk Test Sans"):
# a few Latin letters with one kerning pair, two CJK-width glyphs, a variation
# sequence and a supplementary character, all made of straight strokes so that
# golden images are easy to read. Needs python3-fonttools (Debian); the output
# is committed, so builds do not run this and tests only ask it for its usage.
#   tools/make-test-font.py tests/fixtures/fonts/ZolkTestSans.ttf
from tool_usage import take_arguments

# Before the font library is imported: the usage needs none.
(OUTPUT,) = take_arguments("usage: make-test-font.py OUT.ttf\n", 1, 1)

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0
from fontTools.ttLib import newTable


def poly(pen, points):
    # One clockwise contour (TrueType's outer direction, y up).
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def rect(pen, x0, y0, x1, y1):
    poly(pen, [(x0, y0), (x0, y1), (x1, y1), (x1, y0)])


def glyph(strokes):
    pen = TTGlyphPen(None)
    for s in strokes:
        if len(s) == 4 and all(isinstance(v, int) for v in s):
            rect(pen, *s)
        else:
            poly(pen, s)
    return pen.glyph()


shapes = {
    ".notdef": [(50, 0, 550, 700)],
    "space": [],
    "A": [[(40, 0), (250, 700), (350, 700), (140, 0)], [(460, 0), (250, 700), (350, 700), (560, 0)],
          (150, 200, 450, 290)],
    "V": [[(40, 700), (250, 0), (350, 0), (140, 700)], [(460, 700), (250, 0), (350, 0), (560, 700)]],
    "H": [(70, 0, 170, 700), (430, 0, 530, 700), (170, 300, 430, 400)],
    "i": [(250, 0, 350, 500), (250, 600, 350, 700)],
    "o": [(100, 0, 500, 100), (100, 400, 500, 500), (100, 100, 200, 400), (400, 100, 500, 400)],
    "uni3042": [(100, 550, 900, 640), (450, 0, 540, 800), [(150, 100), (850, 500), (900, 420), (200, 20)]],
    "uni6F22": [(100, 0, 180, 800), (820, 0, 900, 800), (180, 0, 820, 80), (180, 720, 820, 800),
                (460, 80, 540, 720), (180, 360, 820, 440)],
    "uni845B": [(150, 50, 850, 130), (150, 670, 850, 750), (150, 130, 230, 670), (770, 130, 850, 670)],
    "uni845B.alt": [(150, 50, 850, 130), (150, 670, 850, 750), (150, 130, 230, 670), (770, 130, 850, 670),
                    [(230, 130), (710, 670), (770, 670), (290, 130)]],
    "u20B9F": [[(100, 0), (500, 800), (900, 0)]],
    "uni3000": [],
}
advances = {".notdef": 600, "space": 300, "A": 600, "V": 600, "H": 600, "i": 600, "o": 600}
order = list(shapes)
cmap = {0x20: "space", 0x41: "A", 0x56: "V", 0x48: "H", 0x69: "i", 0x6F: "o", 0x3042: "uni3042",
        0x6F22: "uni6F22", 0x845B: "uni845B", 0x20B9F: "u20B9F", 0x3000: "uni3000"}

fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(order)
fb.setupCharacterMap(cmap, uvs=[(0x845B, 0xE0100, "uni845B.alt")])
fb.setupGlyf({name: glyph(s) for name, s in shapes.items()})
metrics = {}
for name in order:
    g = fb.font["glyf"][name]
    lsb = g.xMin if hasattr(g, "xMin") and g.numberOfContours else 0
    metrics[name] = (advances.get(name, 1000), lsb)
fb.setupHorizontalMetrics(metrics)
fb.setupHorizontalHeader(ascent=880, descent=-220)
fb.setupNameTable({"familyName": "Zolk Test Sans", "styleName": "Regular"})
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=0, usWinAscent=880, usWinDescent=220,
            achVendID="ZOLK", usWeightClass=400)
fb.setupPost()
kern = newTable("kern")
kern.version = 0
sub = KernTable_format_0()
sub.version, sub.coverage, sub.format, sub.tupleIndex = 0, 1, 0, None
sub.kernTable = {("A", "V"): -150, ("V", "A"): -150}
kern.kernTables = [sub]
fb.font["kern"] = kern
fb.save(OUTPUT)
