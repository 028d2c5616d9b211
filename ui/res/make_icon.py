#!/usr/bin/env python3
"""Draws the application icon, 32 x 32 pixels in the 16 standard colours, and writes
it as kovrin.ico next to this script: a web page with a green worm on it, crossed
out by a red prohibition sign. Run it again after changing the drawing."""

import math
import os
import struct

SIZE = 32
# The 16 colours of the standard Windows palette, by index.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, DARK_GREEN, GREY, DARK_GREY, RED, GREEN, BLUE, WHITE = 0, 1, 2, 7, 8, 9, 10, 12, 15
CLEAR = None  # transparent


def draw():
    pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            pixels[y][x] = colour

    # The page, with its top-right corner folded over.
    left, top, right, bottom, fold = 4, 2, 23, 29, 6
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - left + (top + fold - y) > right - left:  # cut off by the fold
                continue
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            put(x, y, BLACK if edge else WHITE)
    for i in range(fold + 1):  # the folded corner
        for x in range(right - fold, right - fold + i + 1):
            put(x, top + i, GREY if x < right - fold + i else BLACK)
        put(right - fold, top + i, BLACK)
    put(right, top + fold, BLACK)
    # Lines of text on the page.
    for y in range(6, 27, 3):
        end = right - 3 if y > top + fold else right - fold - 2
        for x in range(left + 3, end):
            put(x, y, BLUE if y == 6 else DARK_GREY)

    # The worm: a wavy green body with a dark outline and a head.
    body = []
    for step in range(0, 60):
        t = step / 59
        x = 3 + t * 25
        y = 19 + 4 * math.sin(t * 2.2 * math.pi)
        body.append((x, y))
    for radius, colour in ((2.4, DARK_GREEN), (1.5, GREEN)):
        for cx, cy in body:
            for y in range(SIZE):
                for x in range(SIZE):
                    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius ** 2:
                        put(x, y, colour)
    head_x, head_y = body[-1]
    put(int(head_x), int(head_y) - 1, BLACK)

    # The prohibition sign over the worm: a red ring and a diagonal bar.
    cx, cy, outer, inner = 18.0, 20.0, 10.5, 8.0
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            distance = math.hypot(dx, dy)
            on_ring = inner <= distance <= outer
            on_bar = distance <= outer and abs(dx - dy) / math.sqrt(2) <= 1.3
            if on_ring or on_bar:
                put(x, y, RED)
            elif outer < distance <= outer + 0.9:
                put(x, y, DARK_RED)
    return pixels


def ico(pixels):
    xor_rows, and_rows = [], []
    for row in reversed(pixels):  # bottom-up
        nibbles = [0 if p is None else p for p in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for p in row:
            mask = (mask << 1) | (1 if p is None else 0)
        and_rows.append(mask.to_bytes(SIZE // 8, "big"))
    xor_data, and_data = b"".join(xor_rows), b"".join(and_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor_data) + len(and_data), 0, 0, 16, 0)
    image = header + palette + xor_data + and_data
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


if __name__ == "__main__":
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kovrin.ico")
    with open(target, "wb") as out:
        out.write(ico(draw()))
    print("wrote", target)
