#!/usr/bin/env python3
"""Draws the program's icons and bitmaps and writes them as .ico and .bmp.

    make_art.py OUTDIR

Everything is drawn here from the shapes below (no image file is kept in
the repository): the logo (131 x 20), the warning triangle (17 x 17), and
the class icon at 32 x 32 (large) and 16 x 16 (small). The output is the
same bytes on every run.
"""
import os
import struct
import sys

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
NAVY = (16, 40, 112)
STEEL = (96, 112, 136)
SILVER = (200, 204, 212)
YELLOW = (255, 214, 0)
GREEN = (40, 168, 72)

# A 5 x 7 font for the letters of the name, one string per row, '#' = ink.
FONT = {
    'B': ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    'R': ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    'E': ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    'V': ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    'I': ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    'L': ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    'O': [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    'N': ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
}


class Canvas:
    def __init__(self, width, height, fill=WHITE):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def text(self, x, y, word, colour, scale=2):
        for letter in word:
            for row, line in enumerate(FONT[letter]):
                for col, ink in enumerate(line):
                    if ink == '#':
                        self.rect(x + col * scale, y + row * scale,
                                  x + col * scale + scale - 1, y + row * scale + scale - 1, colour)
            x += 6 * scale


def logo():
    c = Canvas(131, 20)
    # Two small drives and an arrow from one to the other, then the name.
    c.rect(1, 4, 9, 15, STEEL)
    c.rect(2, 5, 8, 14, SILVER)
    c.rect(3, 12, 7, 13, GREEN)
    for i in range(5):
        c.rect(11 + i, 10 - (4 - i) // 2, 11 + i, 10 + (4 - i) // 2, NAVY)
    c.rect(17, 4, 25, 15, STEEL)
    c.rect(18, 5, 24, 14, SILVER)
    c.rect(19, 12, 23, 13, GREEN)
    c.text(31, 3, "BREVILON", NAVY)
    return c


def warning():
    c = Canvas(17, 17)
    # A triangle with its apex at the top, a black rim and a black '!'.
    for y in range(1, 16):
        half = (y - 1) * 8 // 14
        for x in range(8 - half, 8 + half + 1):
            edge = x in (8 - half, 8 + half) or y == 15
            c.put(x, y, BLACK if edge else YELLOW)
    c.rect(8, 5, 8, 11, BLACK)
    c.rect(8, 13, 8, 13, BLACK)
    return c


def icon(size):
    c = Canvas(size, size, None)
    u = size / 32.0

    def r(x0, y0, x1, y1, colour):
        c.rect(int(x0 * u), int(y0 * u), int(x1 * u + u - 1), int(y1 * u + u - 1), colour)

    r(1, 4, 14, 27, STEEL)
    r(3, 6, 12, 25, SILVER)
    r(4, 21, 11, 23, GREEN)
    r(17, 4, 30, 27, STEEL)
    r(19, 6, 28, 25, SILVER)
    r(20, 21, 27, 23, GREEN)
    for i in range(6):
        r(13 + i, 12 - (5 - i) // 2, 13 + i, 14 + (5 - i) // 2, NAVY)
    return c


def bmp_rows(canvas, background=WHITE):
    """Bottom-up rows of 24-bit BGR pixels, each padded to 4 bytes."""
    rows = []
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray()
        for x in range(canvas.width):
            p = canvas.pixels[y][x] or background
            row += bytes((p[2], p[1], p[0]))
        while len(row) % 4:
            row.append(0)
        rows.append(bytes(row))
    return b"".join(rows)


def write_bmp(path, canvas):
    data = bmp_rows(canvas)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(data),
                       2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + data)


def icon_image(canvas):
    """One icon image: a 32-bit BGRA DIB of double height, then its AND mask."""
    size = canvas.width
    xor = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            p = canvas.pixels[y][x]
            xor += bytes((p[2], p[1], p[0], 255)) if p else b"\0\0\0\0"
    mask = bytearray()
    stride = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        row = bytearray(stride)
        for x in range(size):
            if canvas.pixels[y][x] is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask),
                       0, 0, 0, 0)
    return info + bytes(xor) + bytes(mask)


def write_ico(path, canvases):
    images = [icon_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, image in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.width % 256, c.height % 256, 0, 0, 1, 32, len(image),
                           offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_bmp(os.path.join(out, "logo.bmp"), logo())
    write_bmp(os.path.join(out, "warning.bmp"), warning())
    write_ico(os.path.join(out, "brevilon.ico"), [icon(32), icon(16)])
    write_ico(os.path.join(out, "brevilon_small.ico"), [icon(16)])


if __name__ == "__main__":
    main()
