"""numpy model of the tiled buffers' drawing, area filling and comparison, for the C++ tests.

Pictures are raw little-endian 32-bit pixels (blue, green, red, alpha from the low byte), row
after row.

  draw_model.py line W H X0 Y0 X1 Y1 OUT
      the pixels a one-pixel line from (X0, Y0) to (X1, Y1) sets, both ends included, the
      steps along the shorter axis truncated toward zero: OUT gets W x H bytes, 1 where set.
  draw_model.py area IN W H LEFT TOP CROSSINGS F OX OY COLOR ALPHA INSIDE OUT
      the area fill of the picture IN over the rectangle (LEFT, TOP, LEFT + W, TOP + H): each
      line of CROSSINGS is "row x1 x2 ..." in area coordinates (area = buffer x F + offset);
      COLOR is 0xRRGGBB or -1, ALPHA 0..255 or -1; INSIDE 1 paints the inside.
  draw_model.py compare A B W H LEFT TOP
      prints total, equal, RMS over the differing pixels, the maximum differences of blue,
      green, red and alpha, and the rectangle of the differing pixels (right and bottom
      exclusive, (0, 0, 0, 0) when none) with the picture's top-left at (LEFT, TOP).
"""
import sys

import numpy as np


def load(path, w, h):
    return np.fromfile(path, dtype="<u4").reshape(h, w)


def channels(p):
    p = p.astype(np.int64)
    return np.stack([(p >> (8 * k)) & 0xFF for k in range(4)], axis=-1)


def line(args):
    w, h, x0, y0, x1, y1 = (int(a) for a in args[:6])
    mask = np.zeros((h, w), dtype=np.uint8)
    dx, dy = x1 - x0, y1 - y0

    def trunc_div(a, b):
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b > 0) else -q

    points = [(x0, y0), (x1, y1)]
    if abs(dx) > abs(dy):
        step = 1 if dx > 0 else -1
        points += [(x0 + i, y0 + trunc_div(i * dy, dx)) for i in range(0, dx, step)]
    elif dy != 0:
        step = 1 if dy > 0 else -1
        points += [(x0 + trunc_div(i * dx, dy), y0 + i) for i in range(0, dy, step)]
    for x, y in points:
        if 0 <= x < w and 0 <= y < h:
            mask[y, x] = 1
    mask.tofile(args[6])


def area(args):
    src, w, h, left, top, crossings = args[0], int(args[1]), int(args[2]), int(args[3]), int(args[4]), args[5]
    f, ox, oy = float(args[6]), float(args[7]), float(args[8])
    color, alpha, inside, out = int(args[9], 0), int(args[10]), int(args[11]) != 0, args[12]
    pic = channels(load(src, w, h))
    rows = {}
    with open(crossings) as fh:
        for text in fh:
            parts = text.split()
            if parts:
                rows[int(parts[0])] = [float(v) for v in parts[1:]]
    for y in range(h):
        xs = rows.get(top + y, [])
        cols = [int(min(max(np.floor((x - ox) / f + 0.5) - left, 0), w)) for x in xs]
        runs = []
        n = len(cols)
        if inside:
            runs = [(cols[i], cols[i + 1]) for i in range(0, n - 1, 2)]
        elif n < 2:
            runs = [(0, w)]
        else:
            runs = [(0, cols[0])] + [(cols[i], cols[i + 1]) for i in range(1, n - 1, 2)]
            if n % 2 == 0:
                runs.append((cols[-1], w))
        for a, b in runs:
            if b <= a:
                continue
            if color >= 0:
                pic[y, a:b, 0] = color & 0xFF
                pic[y, a:b, 1] = (color >> 8) & 0xFF
                pic[y, a:b, 2] = (color >> 16) & 0xFF
            if alpha >= 0:
                pic[y, a:b, 3] = alpha
    joined = pic[..., 0] | (pic[..., 1] << 8) | (pic[..., 2] << 16) | (pic[..., 3] << 24)
    joined.astype("<u4").tofile(out)


def compare(args):
    w, h, left, top = int(args[2]), int(args[3]), int(args[4]), int(args[5])
    a = channels(load(args[0], w, h))
    b = channels(load(args[1], w, h))
    d = a - b
    differs = np.any(d != 0, axis=-1)
    total = w * h
    equal = total - int(differs.sum())
    rms = float(np.sqrt((d[differs].astype(np.float64) ** 2).sum() / differs.sum())) if differs.any() else 0.0
    most = np.abs(d).reshape(-1, 4).max(axis=0)
    if differs.any():
        ys, xs = np.nonzero(differs)
        rect = (left + xs.min(), top + ys.min(), left + xs.max() + 1, top + ys.max() + 1)
    else:
        rect = (0, 0, 0, 0)
    print(total, equal, repr(rms), *(int(m) for m in most), *(int(r) for r in rect))


if __name__ == "__main__":
    {"line": line, "area": area, "compare": compare}[sys.argv[1]](sys.argv[2:])
