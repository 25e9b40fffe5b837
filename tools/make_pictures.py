#!/usr/bin/env python3
"""Draws the program's button glyphs and icon and writes them as BMP and ICO
files in the exact sizes and colour depths the window expects. Run it after
changing a picture: python3 tools/make_pictures.py"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "src", "resources")

# The standard 16-colour palette.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
       (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, CYAN, WHITE = VGA


def canvas(w, h, fill):
    return [[fill] * w for _ in range(h)]


def rect(img, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = c


def line(img, x0, y0, x1, y1, c, width=1):
    steps = max(abs(x1 - x0), abs(y1 - y0)) * 4 + 1
    for i in range(steps + 1):
        t = i / steps
        x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
        for dx in range(width):
            for dy in range(width):
                xi, yi = int(round(x)) + dx - width // 2, int(round(y)) + dy - width // 2
                if 0 <= yi < len(img) and 0 <= xi < len(img[0]):
                    img[yi][xi] = c


def bmp_header(w, h, bpp, image_size, palette_len):
    offset = 14 + 40 + palette_len * 4
    return (b"BM" + struct.pack("<IHHI", offset + image_size, 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, 0, image_size, 3780, 3780, palette_len, 0))


def rows_bottom_up(img):
    return list(reversed(img))


def write_bmp16(name, img):
    h, w = len(img), len(img[0])
    data = b""
    for row in rows_bottom_up(img):
        line_bytes = b"".join(struct.pack("<H", ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)) for r, g, b in row)
        data += line_bytes + b"\0" * ((4 - len(line_bytes) % 4) % 4)
    open(os.path.join(OUT, name), "wb").write(bmp_header(w, h, 16, len(data), 0) + data)


def write_bmp24(name, img):
    h, w = len(img), len(img[0])
    data = b""
    for row in rows_bottom_up(img):
        line_bytes = b"".join(bytes((b, g, r)) for r, g, b in row)
        data += line_bytes + b"\0" * ((4 - len(line_bytes) % 4) % 4)
    open(os.path.join(OUT, name), "wb").write(bmp_header(w, h, 24, len(data), 0) + data)


def pack4(img):
    data = b""
    for row in rows_bottom_up(img):
        idx = [VGA.index(c) for c in row]
        line_bytes = bytes((idx[i] << 4) | (idx[i + 1] if i + 1 < len(idx) else 0) for i in range(0, len(idx), 2))
        data += line_bytes + b"\0" * ((4 - len(line_bytes) % 4) % 4)
    return data


def palette_bytes():
    return b"".join(bytes((b, g, r, 0)) for r, g, b in VGA)


def write_bmp4(name, img):
    h, w = len(img), len(img[0])
    data = pack4(img)
    open(os.path.join(OUT, name), "wb").write(bmp_header(w, h, 4, len(data), 16) + palette_bytes() + data)


def write_ico4(name, img, mask):
    h, w = len(img), len(img[0])
    xor = pack4(img)
    and_rows = b""
    for row in rows_bottom_up(mask):
        bits = 0
        line_bytes = b""
        for x, transparent in enumerate(row):
            bits = (bits << 1) | (1 if transparent else 0)
            if x % 8 == 7:
                line_bytes += bytes((bits,))
                bits = 0
        and_rows += line_bytes + b"\0" * ((4 - len(line_bytes) % 4) % 4)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 4, 0, len(xor) + len(and_rows), 0, 0, 16, 0)
    image = header + palette_bytes() + xor + and_rows
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 16, 0, 1, 4, len(image), 22)
    open(os.path.join(OUT, name), "wb").write(directory + image)


def write_png(path, img, mask, scale=1):
    """The icon as an RGBA PNG for the desktop, each pixel scale times over."""
    h, w = len(img), len(img[0])
    raw = b""
    for y in range(h * scale):
        row = b"\0"
        for x in range(w * scale):
            r, g, b = img[y // scale][x // scale]
            row += bytes((r, g, b, 0 if mask[y // scale][x // scale] else 255))
        raw += row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w * scale, h * scale, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    open(path, "wb").write(png)


def computer():
    img = canvas(16, 16, BLACK)  # black is the transparent colour (bottom-left pixel)
    rect(img, 14, 0, 15, 15, WHITE)          # the white strip along the right edge
    rect(img, 1, 0, 12, 8, GREY)             # monitor case
    rect(img, 2, 1, 11, 7, SILVER)
    rect(img, 3, 2, 10, 6, CYAN)             # screen
    rect(img, 5, 9, 8, 9, GREY)              # stand
    rect(img, 0, 10, 13, 14, SILVER)         # system unit
    rect(img, 0, 14, 13, 14, GREY)
    rect(img, 2, 12, 6, 12, GREY)            # drive slot
    line(img, 9, 14, 13, 10, BLUE)           # the blue stroke at the lower right
    img[15] = [BLACK] * 14 + [WHITE, WHITE]
    img[15][0] = BLACK
    return img


def prohibition():
    img = canvas(16, 16, WHITE)  # white is the transparent colour
    # a small insect: yellow body with black stripes, green legs
    rect(img, 6, 6, 9, 10, YELLOW)
    rect(img, 6, 7, 9, 7, BLACK)
    rect(img, 6, 9, 9, 9, BLACK)
    rect(img, 7, 5, 8, 5, BLACK)             # head
    for y in (6, 8, 10):
        img[y][5] = GREEN
        img[y][10] = GREEN
    # the red ring and the bar from upper left to lower right
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5)
            if 5.6 <= d <= 7.6:
                img[y][x] = RED
    line(img, 3, 3, 12, 12, RED, width=2)
    img[15][0] = WHITE
    return img


def door(greyed):
    img = canvas(18, 18, TEAL)  # teal is the transparent colour
    frame, light, panel, open_side, knob = (GREY, LIME, MAROON, OLIVE, YELLOW)
    if greyed:
        frame, light, panel, open_side, knob = (GREY, SILVER, GREY, SILVER, WHITE)
    rect(img, 6, 0, 11, 2, light)            # the green exit light above the door
    rect(img, 7, 1, 10, 1, WHITE if not greyed else GREY)
    rect(img, 3, 4, 14, 17, frame)           # door frame
    rect(img, 4, 5, 13, 17, BLACK if not greyed else SILVER)  # dark opening
    rect(img, 4, 5, 8, 17, panel)            # the door swung open towards us
    line(img, 8, 5, 8, 17, open_side)
    img[11][7] = knob
    img[17][0] = TEAL
    return img


def closing_glyph():
    normal, greyed = door(False), door(True)
    return [normal[y] + greyed[y] for y in range(18)]


def torch_icon():
    img = canvas(32, 32, BLACK)
    mask = [[True] * 32 for _ in range(32)]
    for y in range(32):
        for x in range(32):
            d = math.hypot(x - 15.5, y - 15.5)
            if d <= 14.5:
                img[y][x] = BLUE if (x + y) % 2 == 0 else NAVY  # dithered disc
                mask[y][x] = False
    for t in range(0, 17):                   # handle, lower left to upper right, 3 pixels wide
        x, y = 4 + t, 28 - t
        for dx, c in ((0, GREY), (1, SILVER), (2, GREY)):
            img[y][x + dx] = c
            mask[y][x + dx] = False
    rect(img, 19, 10, 23, 12, GREY)          # the cup that holds the flame
    for i in range(19, 24):
        mask[10][i] = mask[11][i] = mask[12][i] = False
    for y in range(0, 11):                   # flame: a teardrop leaning right, red around yellow
        for x in range(16, 32):
            dx, dy = x - 22.5, y - 6.5
            width = 4.2 * (1 - max(0.0, -dy) / 7.5) if dy < 0 else 4.2 - dy * 0.5
            d = abs(dx + (6.5 - y) * 0.25)
            if d <= width:
                img[y][x] = YELLOW if d <= width - 1.6 and y > 2 else RED
                mask[y][x] = False
    return img, mask


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write_bmp16("refresh.bmp", computer())
    write_bmp24("kill.bmp", prohibition())
    write_bmp4("bbclose.bmp", closing_glyph())
    icon, mask = torch_icon()
    write_ico4("mainicon.ico", icon, mask)
    os.makedirs(os.path.join(OUT, "desktop"), exist_ok=True)
    write_png(os.path.join(OUT, "desktop", "listprocesses-32.png"), icon, mask, 1)
    write_png(os.path.join(OUT, "desktop", "listprocesses-128.png"), icon, mask, 4)
