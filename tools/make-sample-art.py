#!/usr/bin/env python3
"""Draws the sample game's map art and prints its tile layers.

    tools/make-sample-art.py games/sample/art     # writes the PNGs, prints the map's "Layers"

The images are drawn here pixel by pixel and written as PNG with zlib alone (no imaging
library): the town tileset (8 tiles across), two autotile strips (water with three animation
frames, a dirt road), the hero's and the villagers' character chips (eight directions, three
patterns, 32 x 48 frames), the shadow strip and the choice window's frame and cursor. The map's three layers (20 x 15 tiles, autotile
quarter patterns worked out from the neighbours) are printed as JSON for games/sample/game.json.
"""

import json
import math
import os
import struct
import zlib

from tool_usage import take_arguments

CHIP = 32


# ---- PNG writing ----

def write_png(path, width, height, pixels):
    """pixels: list of rows of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[(0, 0, 0, 0) for _ in range(width)] for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            if len(colour) == 3:
                colour = colour + (255,)
            self.pixels[y][x] = colour

    def rect(self, x0, y0, w, h, colour):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                self.put(x, y, colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0:
                    self.put(x, y, colour)

    def save(self, path):
        write_png(path, self.width, self.height, self.pixels)


def noise(x, y, seed):
    """A small deterministic hash in 0 .. 255."""
    h = (x * 374761393 + y * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h ^ (h >> 16)) & 0xFF


def shade(colour, amount):
    return tuple(max(0, min(255, c + amount)) for c in colour)


# ---- The tileset ----

GRASS = (92, 160, 72)
DIRT = (168, 128, 84)
STONE = (170, 168, 160)
BRICK = (176, 92, 68)
ROOF = (120, 60, 120)
WOOD = (120, 80, 44)
LEAF = (52, 120, 52)

TILE = {
    "grass": 0, "flowers": 1, "plaza": 2, "sand": 3, "bush": 4, "sign": 5, "rock": 6, "well": 7,
    "wall": 8, "window": 9, "door": 10, "roof_left": 11, "roof": 12, "roof_right": 13, "barrel": 14,
    "crate": 15, "canopy": 16, "trunk": 17, "fence": 18, "pot": 19, "lamp_top": 20, "lamp": 21,
    "hedge": 22, "stump": 23,
}

# Tile flags: 0x0F blocks all edges, 0x10 drawn above the characters, 0x40 bush, 0x200 passability
# looks through to the layer below.
FLAGS = {
    "sign": 0x0F, "rock": 0x0F, "well": 0x0F, "wall": 0x0F, "window": 0x0F, "door": 0x0F,
    "roof_left": 0x0F, "roof": 0x0F, "roof_right": 0x0F, "barrel": 0x0F, "crate": 0x0F,
    "canopy": 0x10 | 0x200, "trunk": 0x0F, "fence": 0x0F, "pot": 0x0F, "lamp_top": 0x10 | 0x200,
    "lamp": 0x0F, "hedge": 0x0F, "stump": 0x0F, "bush": 0x40,
}


def ground(c, ox, oy, base, seed, speck):
    for y in range(CHIP):
        for x in range(CHIP):
            n = noise(x, y, seed)
            col = shade(base, (n % 17) - 8)
            if n > 250:
                col = speck
            c.put(ox + x, oy + y, col)


def draw_tileset(path):
    c = Canvas(8 * CHIP, 3 * CHIP)

    def origin(name):
        t = TILE[name]
        return (t % 8) * CHIP, (t // 8) * CHIP

    ox, oy = origin("grass")
    ground(c, ox, oy, GRASS, 1, (140, 200, 100))
    ox, oy = origin("flowers")
    ground(c, ox, oy, GRASS, 2, (140, 200, 100))
    for fx, fy, col in ((6, 7, (240, 220, 60)), (20, 5, (240, 90, 120)), (13, 19, (250, 250, 250)),
                        (25, 24, (240, 90, 120)), (5, 26, (240, 220, 60))):
        for dx, dy in ((0, -1), (-1, 0), (1, 0), (0, 1)):
            c.put(ox + fx + dx, oy + fy + dy, col)
        c.put(ox + fx, oy + fy, (250, 200, 40))
    ox, oy = origin("plaza")
    for y in range(CHIP):
        for x in range(CHIP):
            edge = x % 16 == 0 or y % 16 == 0
            c.put(ox + x, oy + y, shade(STONE, -40 if edge else (noise(x, y, 3) % 13) - 6))
    ox, oy = origin("sand")
    ground(c, ox, oy, (210, 190, 130), 4, (180, 160, 110))
    ox, oy = origin("bush")
    for i in range(14):
        bx = 2 + (i * 7) % 28
        height = 10 + noise(i, 0, 5) % 10
        for k in range(height):
            c.put(ox + bx + (k // 5) * (1 if i % 2 else -1), oy + CHIP - 1 - k, shade(LEAF, 30 + k * 2))
            c.put(ox + bx + 1 + (k // 5) * (1 if i % 2 else -1), oy + CHIP - 1 - k, shade(LEAF, 10))
    ox, oy = origin("sign")
    c.rect(ox + 14, oy + 16, 4, 16, WOOD)
    c.rect(ox + 4, oy + 4, 24, 14, shade(WOOD, 40))
    c.rect(ox + 6, oy + 8, 20, 2, shade(WOOD, -30))
    c.rect(ox + 6, oy + 12, 14, 2, shade(WOOD, -30))
    ox, oy = origin("rock")
    c.ellipse(ox + 16, oy + 20, 12, 9, (128, 128, 132))
    c.ellipse(ox + 13, oy + 17, 6, 4, (160, 160, 166))
    ox, oy = origin("well")
    c.ellipse(ox + 16, oy + 18, 14, 11, (120, 120, 126))
    c.ellipse(ox + 16, oy + 18, 9, 7, (40, 70, 140))
    for name, window, door in (("wall", False, False), ("window", True, False), ("door", False, True)):
        ox, oy = origin(name)
        for y in range(CHIP):
            for x in range(CHIP):
                mortar = y % 8 == 7 or (x + (8 if (y // 8) % 2 else 0)) % 16 == 15
                c.put(ox + x, oy + y, shade(BRICK, -50 if mortar else (noise(x, y, 6) % 11) - 5))
        if window:
            c.rect(ox + 8, oy + 6, 16, 14, (60, 50, 40))
            c.rect(ox + 10, oy + 8, 12, 10, (150, 200, 240))
            c.rect(ox + 15, oy + 8, 2, 10, (60, 50, 40))
        if door:
            c.rect(ox + 7, oy + 4, 18, 28, (70, 44, 24))
            c.rect(ox + 9, oy + 6, 14, 26, WOOD)
            c.put(ox + 20, oy + 19, (230, 200, 80))
    for name in ("roof_left", "roof", "roof_right"):
        ox, oy = origin(name)
        for y in range(CHIP):
            for x in range(CHIP):
                line = y % 6 == 5
                col = shade(ROOF, -40 if line else (noise(x, y, 7) % 9) - 4 + (6 if (x // 6 + y // 6) % 2 else 0))
                if name == "roof_left" and x < 3:
                    col = shade(ROOF, -60)
                if name == "roof_right" and x > 28:
                    col = shade(ROOF, -60)
                c.put(ox + x, oy + y, col)
    ox, oy = origin("barrel")
    c.ellipse(ox + 16, oy + 18, 11, 13, WOOD)
    c.rect(ox + 5, oy + 10, 22, 2, (80, 80, 90))
    c.rect(ox + 5, oy + 24, 22, 2, (80, 80, 90))
    ox, oy = origin("crate")
    c.rect(ox + 4, oy + 6, 24, 24, shade(WOOD, 30))
    for k in range(24):
        c.put(ox + 4 + k, oy + 6 + k, shade(WOOD, -20))
        c.put(ox + 27 - k, oy + 6 + k, shade(WOOD, -20))
    ox, oy = origin("canopy")
    for y in range(CHIP):
        for x in range(CHIP):
            # A round crown whose lower part reaches into the trunk's tile below.
            d = ((x + 0.5 - 16) / 15.5) ** 2 + ((y + 0.5 - 20) / 19.5) ** 2
            if d <= 1.0:
                c.put(ox + x, oy + y, shade(LEAF, (noise(x, y, 8) % 40) - 10 - int(d * 30)))
    ox, oy = origin("trunk")
    for y in range(CHIP):
        for x in range(CHIP):
            d = ((x + 0.5 - 16) / 15.5) ** 2 + ((y + 0.5 + 12) / 19.5) ** 2
            if d <= 1.0:
                c.put(ox + x, oy + y, shade(LEAF, (noise(x, y, 9) % 30) - 25))
    c.rect(ox + 12, oy + 8, 8, 22, (100, 66, 36))
    c.rect(ox + 14, oy + 8, 2, 22, (130, 90, 50))
    ox, oy = origin("fence")
    c.rect(ox, oy + 12, CHIP, 4, shade(WOOD, 40))
    c.rect(ox, oy + 22, CHIP, 4, shade(WOOD, 40))
    c.rect(ox + 4, oy + 8, 4, 22, WOOD)
    c.rect(ox + 22, oy + 8, 4, 22, WOOD)
    ox, oy = origin("pot")
    c.rect(ox + 9, oy + 18, 14, 12, (190, 110, 70))
    c.ellipse(ox + 16, oy + 14, 10, 7, LEAF)
    c.ellipse(ox + 12, oy + 12, 3, 3, (240, 90, 120))
    c.ellipse(ox + 20, oy + 13, 3, 3, (240, 220, 60))
    ox, oy = origin("lamp_top")
    c.rect(ox + 10, oy + 12, 12, 14, (60, 60, 70))
    c.rect(ox + 12, oy + 14, 8, 10, (255, 230, 140))
    c.rect(ox + 14, oy + 26, 4, 6, (60, 60, 70))
    ox, oy = origin("lamp")
    c.rect(ox + 14, oy, 4, 28, (60, 60, 70))
    c.rect(ox + 10, oy + 28, 12, 4, (60, 60, 70))
    ox, oy = origin("hedge")
    for y in range(4, CHIP):
        for x in range(CHIP):
            c.put(ox + x, oy + y, shade(LEAF, (noise(x, y, 10) % 36) - 20 + (10 if y < 8 else 0)))
    ox, oy = origin("stump")
    c.ellipse(ox + 16, oy + 22, 10, 7, (110, 72, 40))
    c.ellipse(ox + 16, oy + 19, 9, 5, (190, 150, 100))
    c.save(path)


# ---- Autotiles ----
# A strip of frames, each one chip wide and five chips high: band p holds quarter pattern p,
# 0 outer corners, 1 vertical edges, 2 horizontal edges, 3 inner corners, 4 inside.

def autotile_inside(p, x, y, inset):
    """Whether pixel (x, y) of the band's chip is inside the area for pattern p."""
    lo, hi = inset, CHIP - inset
    if p == 4:
        return True
    if p == 1:
        return lo <= x < hi
    if p == 2:
        return lo <= y < hi
    if p == 3:
        # Notches at the four corners.
        for cx in (0, CHIP):
            for cy in (0, CHIP):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < (inset + 0.5) ** 2:
                    return False
        return True
    # Pattern 0: a rounded square.
    r = 8
    qx = min(max(x + 0.5, lo + r), hi - r)
    qy = min(max(y + 0.5, lo + r), hi - r)
    return (x + 0.5 - qx) ** 2 + (y + 0.5 - qy) ** 2 <= r * r


def draw_autotile(path, frames, inner, rim, detail):
    c = Canvas(frames * CHIP, 5 * CHIP)
    for f in range(frames):
        for p in range(5):
            for y in range(CHIP):
                for x in range(CHIP):
                    if not autotile_inside(p, x, y, 3):
                        continue
                    col = inner if autotile_inside(p, x, y, 6) else rim
                    col = detail(col, x, y, f)
                    c.put(f * CHIP + x, p * CHIP + y, col)
    c.save(path)


def water_detail(col, x, y, f):
    wave = (x + 3 * y + 8 * f) % 16
    if col != (52, 98, 190):
        return col
    if wave == 0 and (y // 4) % 2 == 0:
        return (150, 190, 240)
    return shade(col, (noise(x, y, 11) % 9) - 4)


def road_detail(col, x, y, f):
    return shade(col, (noise(x, y, 12 + f) % 15) - 7)


# ---- Characters ----
# Six frames across (three patterns of the four straight directions, then three of the
# diagonals) and four rows: down, left, right, up; down-left, down-right, up-left, up-right.

SKIN = (240, 200, 160)


def draw_person(c, ox, oy, facing, pattern, shirt, hair, trousers):
    dx = {2: 0, 4: -1, 6: 1, 8: 0, 1: -1, 3: 1, 7: -1, 9: 1}[facing]
    back = facing in (8, 7, 9)
    step = pattern - 1
    # Legs.
    for side in (-1, 1):
        lift = step * side * 3
        c.rect(ox + 16 + side * 4 - 2, oy + 36 - max(0, -lift // 2), 4, 10 + (lift if lift < 0 else 0) // 2, trousers)
        c.rect(ox + 16 + side * 4 - 2, oy + 44 + (lift if lift > 0 else 0) // 3, 5, 3, (60, 40, 30))
    # Body and arms.
    c.rect(ox + 9, oy + 22, 14, 15, shirt)
    c.rect(ox + 9, oy + 22, 14, 2, shade(shirt, 30))
    for side in (-1, 1):
        swing = -step * side * 2
        c.rect(ox + 16 + side * 8 - 2, oy + 23 + swing, 4, 12, shade(shirt, -25))
        c.rect(ox + 16 + side * 8 - 2, oy + 35 + swing, 4, 3, SKIN)
    # Head.
    c.ellipse(ox + 16 + dx, oy + 14, 8.5, 8.5, SKIN)
    c.ellipse(ox + 16 + dx, oy + 9, 9, 5.5, hair)
    if back:
        c.ellipse(ox + 16 + dx, oy + 13, 8.5, 7, hair)
    else:
        for ex in ((-3, 3) if dx == 0 else (3 * dx, -2 * dx + 3 * dx // 2)):
            c.rect(ox + 16 + dx + ex - 1, oy + 14, 2, 3, (40, 30, 30))
        if facing in (4, 1, 7):
            c.ellipse(ox + 21, oy + 11, 4, 6, hair)
        if facing in (6, 3, 9):
            c.ellipse(ox + 11, oy + 11, 4, 6, hair)


def draw_chip(path, shirt, hair, trousers):
    w, h = 32, 48
    c = Canvas(6 * w, 4 * h)
    straight = (2, 4, 6, 8)
    diagonal = (1, 3, 7, 9)
    for row in range(4):
        for pattern in range(3):
            draw_person(c, pattern * w, row * h, straight[row], pattern, shirt, hair, trousers)
            draw_person(c, (3 + pattern) * w, row * h, diagonal[row], pattern, shirt, hair, trousers)
    c.save(path)


def draw_shadow(path):
    w, h = 32, 16
    c = Canvas(6 * w, 4 * h)
    for row in range(4):
        for col in range(6):
            for y in range(h):
                for x in range(w):
                    d = ((x + 0.5 - 16) / 13) ** 2 + ((y + 0.5 - 8) / 6) ** 2
                    if d <= 1.0:
                        c.put(col * w + x, row * h + y, (0, 0, 0, int(120 * (1 - d * d))))
    c.save(path)


def draw_window_frame(path):
    """The choice window's frame: 3 x 3 pieces of 16 x 16, a light rim with rounded corners round a
    translucent dark blue inside."""
    c = Canvas(48, 48)
    for y in range(48):
        for x in range(48):
            # Distance into the frame from its nearest edge, with the corners rounded off.
            dx, dy = min(x, 47 - x), min(y, 47 - y)
            if dx < 6 and dy < 6 and (6 - dx) ** 2 + (6 - dy) ** 2 > 36:
                continue
            edge = min(dx, dy)
            if edge < 2:
                c.put(x, y, (230, 226, 210, 255))
            elif edge < 3:
                c.put(x, y, (90, 80, 60, 255))
            else:
                c.put(x, y, (20, 30, 70 + (y * 50) // 47, 210))
    c.save(path)


def draw_window_cursor(path):
    """The choice cursor: two animation frames of 3 x 3 pieces of 16 x 16 (48 x 96), a warm
    translucent bar with a lighter rim, the second frame a little brighter."""
    c = Canvas(48, 96)
    for frame in range(2):
        for y in range(48):
            for x in range(48):
                edge = min(x, 47 - x, y, 47 - y)
                glow = 40 * frame
                if edge < 2:
                    colour = (255, 230, 150, 255)
                else:
                    colour = (200 + glow // 2, 140 + glow, 40, 150 + glow)
                c.put(x, frame * 48 + y, colour)
    c.save(path)


# ---- The map ----

W, H = 20, 15
EMPTY = 100000
WATER, ROAD = 2, 3


def build_map():
    layers = [[[TILE["grass"]] * H for _ in range(W)], [[EMPTY] * H for _ in range(W)],
              [[EMPTY] * H for _ in range(W)]]

    def put(layer, x, y, name):
        layers[layer][x][y] = TILE[name]

    for x, y in ((1, 5), (6, 1), (12, 12), (17, 6), (3, 10), (8, 13), (18, 0), (0, 8)):
        put(0, x, y, "flowers")
    for x in range(8, 13):
        for y in range(6, 9):
            put(0, x, y, "plaza")

    water = {(x, y) for x in range(14, 19) for y in range(10, 14)}
    water -= {(14, 10), (18, 13), (14, 13)}
    water |= {(16, 9), (13, 12)}
    road = {(x, 9) for x in range(0, 14)} | {(10, y) for y in range(0, 6)} | {(x, 10) for x in range(4, 7)}

    def pattern(area, x, y, sx, sy):
        h = (x + sx, y) in area
        v = (x, y + sy) in area
        d = (x + sx, y + sy) in area
        if h and v:
            return 4 if d else 3
        if v:
            return 1
        if h:
            return 2
        return 0

    for number, area in ((WATER, water), (ROAD, road)):
        for x, y in area:
            p = [pattern(area, x, y, -1, -1), pattern(area, x, y, 1, -1), pattern(area, x, y, -1, 1),
                 pattern(area, x, y, 1, 1)]
            layers[1][x][y] = number * 100000 + p[0] * 1000 + p[1] * 100 + p[2] * 10 + p[3]

    # Two houses: a roof of two rows over a wall with a door and windows.
    for left, top in ((1, 0), (13, 1)):
        for i in range(4):
            for row in range(2):
                put(1, left + i, top + row, "roof_left" if i == 0 else ("roof_right" if i == 3 else "roof"))
            put(1, left + i, top + 2, "door" if i == 1 else ("window" if i == 3 else "wall"))
    # Trees: the trunk blocks the way, the crown above it is drawn over the characters.
    for x, y in ((7, 2), (12, 3), (2, 12), (5, 13), (19, 7), (0, 3), (17, 5), (8, 11)):
        put(1, x, y, "trunk")
        put(2, x, y - 1, "canopy")
    # Tall grass where the first villager wanders, with bush depth.
    for x in range(2, 7):
        for y in (5, 6):
            put(1, x, y, "bush")
    put(1, 10, 6, "sign")
    put(1, 11, 7, "well")
    put(1, 6, 3, "barrel")
    put(1, 5, 3, "crate")
    # Row 5 from x = 8 to 14 stays free: the second villager walks there.
    put(1, 12, 4, "pot")
    put(1, 7, 5, "stump")
    put(1, 16, 4, "barrel")
    put(1, 8, 6, "lamp")
    put(2, 8, 5, "lamp_top")
    for x in range(0, 8):
        put(1, x, 14, "fence")
    for y in range(9, 15):
        put(1, 19, y, "hedge")
    put(1, 13, 13, "rock")
    return layers


def main():
    arguments = take_arguments("usage: make-sample-art.py [OUT_DIR]\n", 0, 1)
    out = arguments[0] if arguments else "games/sample/art"
    os.makedirs(out, exist_ok=True)
    draw_tileset(os.path.join(out, "town.png"))
    draw_autotile(os.path.join(out, "water.png"), 3, (52, 98, 190), (200, 190, 140), water_detail)
    draw_autotile(os.path.join(out, "road.png"), 1, (176, 140, 96), (150, 116, 80), road_detail)
    draw_chip(os.path.join(out, "hero.png"), (60, 90, 200), (90, 60, 30), (60, 60, 80))
    draw_chip(os.path.join(out, "villager.png"), (60, 150, 80), (40, 30, 20), (110, 90, 60))
    draw_chip(os.path.join(out, "villager2.png"), (200, 80, 80), (220, 180, 80), (80, 70, 110))
    draw_shadow(os.path.join(out, "shadow.png"))
    draw_window_frame(os.path.join(out, "window.png"))
    draw_window_cursor(os.path.join(out, "cursor.png"))

    flags = [0] * 32 + [0] * 24
    flags[WATER - 1] = 0x0F
    for name, f in FLAGS.items():
        flags[32 + TILE[name]] = f
    layers = build_map()
    print('"Flags": ' + json.dumps(flags))
    print('"Layers": [')
    for i, layer in enumerate(layers):
        print("  [" + ",\n   ".join(json.dumps(column) for column in layer) + "]" + ("," if i < 2 else ""))
    print("]")


if __name__ == "__main__":
    main()
