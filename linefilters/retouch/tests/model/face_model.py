#!/usr/bin/env python3
"""A model of the face search's first steps, written from their description apart from the
C++ code: the face skin tile, the 20 x 20 grid of 32 x 32 block values, the block tile and the
face rectangle.

  face_model.py SKIN_TABLES_CPP IMAGE OUT

IMAGE: the generator's form, placed at (0, 0). OUT receives the face skin tile and the block
tile over the image's area (two planes of width x height pixels, B, G, R, A each, unwritten
pixels as the empty pixel), then the face rectangle as four little-endian 32-bit integers
(left, top, right, bottom; all four 0 when no window scores above 0).
"""
import struct
import sys

from redeye_model import Plane, bgr2hsv, load_tables, mono, nearest, skin_level


def window_scorer(grid, threshold):
    """The window score of the block judge: -1 when as many blocks as the shorter side lie
    below the threshold, else the sum of the others (summed tables, one look-up a window)."""
    below = [[0] * 21 for _ in range(21)]
    above = [[0] * 21 for _ in range(21)]
    for r in range(20):
        for c in range(20):
            v = grid[r][c]
            below[r + 1][c + 1] = below[r][c + 1] + below[r + 1][c] - below[r][c] + (v < threshold)
            above[r + 1][c + 1] = above[r][c + 1] + above[r + 1][c] - above[r][c] + (v if v >= threshold else 0)

    def area(t, row, col, rows, cols):
        return t[row + rows][col + cols] - t[row][col + cols] - t[row + rows][col] + t[row][col]

    def score(row, col, rows, cols):
        if area(below, row, col, rows, cols) >= min(rows, cols):
            return -1
        return area(above, row, col, rows, cols)

    return score


def main():
    tables = load_tables(sys.argv[1])
    data = open(sys.argv[2], "rb").read()
    width, height = struct.unpack_from("<ii", data, 0)
    src = Plane()
    for y in range(height):
        for x in range(width):
            o = 8 + (y * width + x) * 4
            src.put(x, y, tuple(data[o:o + 4]))
    level = skin_level(tables, src, (0, 0, width, height))
    boost = 130 - level if (level is not None and level <= 130) else 0

    skin = Plane()
    for y in range(height):
        for x in range(width):
            b, g, r, _ = src.get(x, y)
            b, g, r = (min(c + boost, 255) for c in (b, g, r))
            narrow, wide = nearest(tables, *bgr2hsv(b, g, r))
            skin.put(x, y, (0, mono(b, g, r), narrow, wide))

    grid = [[0] * 20 for _ in range(20)]
    extent = {}
    for i in range(20):
        if 32 * i >= height:
            break
        for j in range(20):
            if 32 * j >= width:
                break
            xs = range(32 * j, min(32 * j + 32, width))
            ys = range(32 * i, min(32 * i + 32, height))
            total = sum(skin.get(x, y)[2] * skin.get(x, y)[3] for y in ys for x in xs)
            grid[i][j] = total // (len(xs) * len(ys))
            extent[(i, j)] = (xs, ys)
    top = max(max(row) for row in grid)
    scale = max(top // 255, 1)
    blocks = Plane()
    for (i, j), (xs, ys) in extent.items():
        for y in ys:
            for x in xs:
                blocks.put(x, y, (255, 0, 0, min(grid[i][j] // scale, 255)))

    face = (0, 0, 0, 0)
    judge = window_scorer(grid, top // 10)
    for n in range(400, 1, -1):
        best, at = -1, None
        for w in range(10, 1, -1):
            h = n // w
            if w > n or h > 20 or w * h != n or max(w, h) > 2 * min(w, h) + 1:
                continue
            for y0 in range(0, 21 - h):
                for x0 in range(0, 21 - w):
                    score = judge(y0, x0, h, w)
                    if score > best:
                        best, at = score, (x0, y0, w, h)
        if best > 0:
            x0, y0, w, h = at
            face = (32 * x0 - 32, 32 * y0 - 32, 32 * x0 - 32 + 32 * w + 64, 32 * y0 - 32 + 32 * h + 64)
            break

    with open(sys.argv[3], "wb") as f:
        for plane in (skin, blocks):
            f.write(bytes(c for y in range(height) for x in range(width) for c in plane.get(x, y)))
        f.write(struct.pack("<iiii", *face))


if __name__ == "__main__":
    main()
