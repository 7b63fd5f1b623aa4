#!/usr/bin/env python3
"""Draws the installer icon (res/installer.ico): 32x32, 16 colours, with mask.

A grey floppy disk with a blue label at the upper left, a desktop computer
(monitor on a system unit) at the lower right, and a red streak from the disk
to the monitor, on a transparent background. Run it again after a change.
"""
import struct
import sys

# The standard 16-colour Windows palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, SILVER, GREY, RED, BLUE, WHITE, TEAL, NAVY = 0, 7, 8, 9, 12, 15, 6, 4
SIZE = 32
pixels = [[None] * SIZE for _ in range(SIZE)]  # None is transparent


def rect(x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pixels[y][x] = colour


def frame(x0, y0, x1, y1, colour):
    for x in range(x0, x1 + 1):
        pixels[y0][x] = pixels[y1][x] = colour
    for y in range(y0, y1 + 1):
        pixels[y][x0] = pixels[y][x1] = colour


# Floppy disk, upper left: grey body, metal shutter, blue label.
rect(1, 1, 13, 13, GREY)
frame(1, 1, 13, 13, BLACK)
rect(4, 2, 10, 5, SILVER)
rect(8, 3, 9, 4, BLACK)
rect(3, 8, 11, 12, BLUE)
rect(4, 9, 10, 9, WHITE)

# Desktop computer, lower right: system unit with a monitor standing on it.
rect(15, 27, 30, 30, SILVER)
frame(15, 27, 30, 30, BLACK)
rect(26, 28, 28, 28, GREY)
rect(21, 25, 24, 26, GREY)
rect(17, 14, 28, 24, SILVER)
frame(17, 14, 28, 24, BLACK)
rect(19, 16, 26, 22, NAVY)
rect(20, 17, 22, 18, TEAL)

# Red streak from the disk to the monitor.
for i in range(11):
    x, y = 12 + i // 1, 12 + (i * 4) // 10
    if x < 19:
        pixels[y][x] = RED
        pixels[y + 1][x] = RED
for x, y in [(13, 13), (14, 14), (15, 15), (16, 16), (17, 17), (18, 18), (14, 13), (16, 15)]:
    pixels[y][x] = RED


def ico():
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up rows
        for x in range(0, SIZE, 2):
            hi = pixels[y][x] or 0
            lo = pixels[y][x + 1] or 0
            xor.append((hi << 4) | lo)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if pixels[y][x] is None else 0)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "installer.ico"
    with open(out, "wb") as f:
        f.write(ico())
