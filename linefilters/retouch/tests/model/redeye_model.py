#!/usr/bin/env python3
"""A model of the red-eye correction, written from its description apart from the C++ code.

  redeye_model.py SKIN_TABLES_CPP IMAGE LEFT TOP RIGHT BOTTOM OUT

IMAGE: the generator's form (32-bit width and height, then B, G, R, A bytes per pixel) placed
at (0, 0) of an otherwise empty plane (pixel 0, 0, 0, 0). OUT receives, over the image's area
and in this order, the five-argument correction's output tile, its mask, HSV, skin, Table2 and
Table3 tiles and the three-argument form's whole corrected copy: seven planes of width x height
pixels, each B, G, R, A, unwritten pixels as the empty pixel. The skin-judge tables are read
from the colour library's table source.
"""
import math
import re
import struct
import sys

EMPTY = (0, 0, 0, 0)


def load_tables(path):
    text = open(path, encoding="utf-8").read()
    tables = []
    for name in ("m_SkinJudgeTbl0", "m_SkinJudgeTbl1"):
        body = re.search(name + r"\[8192\]\s*=\s*\{(.*?)\};", text, re.S).group(1)
        values = [int(v) for v in re.findall(r"\d+", body)]
        assert len(values) == 8192, name
        tables.append(values)
    return tables


class Plane:
    """A sparse tile: written pixels in a dict, everything else the empty pixel."""

    def __init__(self, pixels=None):
        self.p = dict(pixels or {})

    def get(self, x, y):
        return self.p.get((x, y), EMPTY)

    def put(self, x, y, v):
        self.p[(x, y)] = tuple(v)

    def copy(self):
        return Plane(self.p)


def mono(b, g, r):
    return -(-(3 * r + 6 * g + b) // 10)


def bgr2hsv(b, g, r):
    if b == g == r:
        return 0, 0, r
    # The case from the comparisons B < R, R < G, G < B, ties as the table lists them.
    if r >= g >= b and r > b:
        d = r - b
        return 43 * (g - b) // d, 255 * d // r, r
    if g > r > b:
        d = g - b
        return 85 - 42 * (r - b) // d, 255 * d // g, g
    if g >= b >= r and g > r:
        d = g - r
        return 85 + 43 * (b - r) // d, 255 * d // g, g
    if b > g > r:
        d = b - r
        return 170 - 42 * (g - r) // d, 255 * d // b, b
    if b >= r >= g and b > g:
        d = b - g
        return 170 + 43 * (r - g) // d, 255 * d // b, b
    # r > b > g
    d = r - g
    return 255 - 42 * (b - g) // d, 255 * d // r, r


def ceil_div(a, b):
    return -(-a // b)


def hsv2bgr(h, s, v):
    if s == 0:
        return v, v, v
    c = ceil_div(s * v, 255)
    low = v - c
    if h <= 43:
        return low, low + ceil_div(h * c, 43), v
    if h <= 84:
        return low, v, low + ceil_div((85 - h) * c, 42)
    if h <= 128:
        return low + ceil_div((h - 85) * c, 43), v, low
    if h <= 169:
        return v, low + ceil_div((170 - h) * c, 42), low
    if h <= 213:
        return v, low, low + ceil_div((h - 170) * c, 43)
    return low + ceil_div((255 - h) * c, 42), low, v


def nearest(tables, h, s, v):
    i = (v // 16) * 512 + (s // 18) * 32 + h // 8
    return tables[0][i], tables[1][i]


def skin_level(tables, src, rect):
    left, top, right, bottom = rect
    sum_w, acc = 0, 0.0
    for y in range(top, bottom):
        for x in range(left, right):
            b, g, r, _ = src.get(x, y)
            n, w = nearest(tables, *bgr2hsv(b, g, r))
            wt = max(n, w)
            sum_w += wt
            acc += wt * mono(b, g, r)
    if sum_w == 0:
        return None
    return int(acc / sum_w)


def threshold(hist, limit):
    total = 0
    for k in range(256):
        total += hist[k]
        if total > limit:
            return k
    return -1


def fill3(tile, x, y, rect):
    """Four-connected fill of pixels with R <= 128 and G <= 128 inside rect: the count."""
    left, top, right, bottom = rect

    def fillable(px, py):
        if not (left <= px < right and top <= py < bottom):
            return False
        p = tile.get(px, py)
        return p[2] <= 128 and p[1] <= 128

    if not fillable(x, y):
        return 0
    seen = {(x, y)}
    todo = [(x, y)]
    while todo:
        px, py = todo.pop()
        for q in ((px - 1, py), (px + 1, py), (px, py - 1), (px, py + 1)):
            if q not in seen and fillable(*q):
                seen.add(q)
                todo.append(q)
    for px, py in seen:
        b, g, r, a = tile.get(px, py)
        tile.put(px, py, (0, g, 255, a))
    return len(seen)


def judge3(tile, rect):
    before = tile.copy()
    left, top, right, bottom = rect
    for y in range(top, bottom):
        for x in range(left, right):
            skin = eye = 0
            for yy in range(y - 3, y + 4):
                for xx in range(x - 3, x + 4):
                    b, g, r, a = before.get(xx, yy)
                    if a == 0:
                        continue
                    if b > 128 and g <= 63:
                        skin += 1
                    elif r > 128 or (g > 128 and b < g):
                        eye += 1
            value = 0 if (skin > 3 or eye - skin < 0) else eye - skin
            b, g, r, _ = before.get(x, y)
            tile.put(x, y, (b, g, r, value))


WEIGHTS = (1, 2, 1, 2, 12, 2, 1, 2, 1)


def judge4(tile, rect):
    before = tile.copy()
    left, top, right, bottom = rect
    for y in range(top, bottom):
        for x in range(left, right):
            sa = sr = 0
            k = 0
            for yy in range(y - 1, y + 2):
                for xx in range(x - 1, x + 2):
                    p = before.get(xx, yy)
                    sa += WEIGHTS[k] * p[3]
                    sr += WEIGHTS[k] * p[2]
                    k += 1
            b, g, _, _ = before.get(x, y)
            tile.put(x, y, (b, g, sr // 24, sa // 24))


def correct5(tables, src, rect):
    left, top, right, bottom = rect
    hsv_t, skin_t, t2, t3 = Plane(), Plane(), Plane(), Plane()
    level = skin_level(tables, src, rect)
    boost = 130 - level if (level is not None and level <= 130) else 0

    def bright(p):
        return tuple(min(c + boost, 255) for c in p[:3])

    hY, hS, hV, hW = [0] * 256, [0] * 256, [0] * 256, [0] * 256
    for y in range(top, bottom):
        for x in range(left, right):
            b, g, r = bright(src.get(x, y))
            Y = mono(b, g, r)
            H, S, V = bgr2hsv(b, g, r)
            n, w = nearest(tables, H, S, V)
            skin_t.put(x, y, (0, Y, n, w))
            hY[Y] += 1
            hW[w] += 1
            hsv_t.put(x, y, (H, S, V, 255))
            hS[S] += 1
            hV[V] += 1
    area = (right - left) * (bottom - top)
    limit = int(0.05 * area)
    tY, tS, tV, tW = (threshold(h, limit) for h in (hY, hS, hV, hW))
    for y in range(top, bottom):
        for x in range(left, right):
            s = src.get(x, y)
            if s[3] == 0:
                continue
            Y = mono(*bright(s))
            _, _, n, w = skin_t.get(x, y)
            H, S, V, _ = hsv_t.get(x, y)
            R2 = 255 if tW > w else 0
            G2 = 255 if (tS > S and Y >= 81) else 0
            B2 = 255 if tV > V else 0
            t2.put(x, y, (B2, G2, R2, 255))
            red = H < 9 or H > 179
            R3 = 255 - Y if Y < tY else 0
            G3 = min(S + 100, 255) if (red and S > 80) else 0
            B3 = max(n, w)
            if S > 150 or S + V > 300:
                B3 //= 2
            if B3 <= 199 and R3 == 0 and G3 == 0 and red and Y < 2 * tY:
                R3 = 255 - Y
            t3.put(x, y, (B3, G3, R3, 255))
    w, h = right - left, bottom - top
    cx, cy = left + int(w / 2), top + int(h / 2)
    mn, mx = min(w, h), max(w, h)
    r = int(mn * 0.5 * 0.8) if mx <= int(3 * mn / 2) else int(mn * 0.75 * 0.8)
    rr = r / 1.8
    box = (cx - r, cy - r, cx + r, cy + r) if r > 0 else (cx, cy, cx, cy)
    if r > 0:
        best, where = 0, None
        for y in range(box[1], box[3]):
            for x in range(box[0], box[2]):
                dx, dy = x - cx, y - cy
                if dx == 0 and dy == 0:
                    continue
                _, S, V, _ = hsv_t.get(x, y)
                value = int((V - S) / math.sqrt(dx * dx + dy * dy))
                if value > best:
                    best, where = value, (x, y)
        if where is not None:
            dup = t3.copy()
            if fill3(dup, where[0], where[1], box) <= 99:
                t3 = dup
    judge3(t3, rect)
    mask = Plane()
    min_v = 255
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            B3, G3, R3, _ = t3.get(x, y)
            if R3 <= 128 and G3 <= 128:
                a, g = 0, 0
            elif G3 <= B3:
                a, g = R3, 0
            else:
                a, g = max(G3, R3), (G3 if G3 > 128 else 0)
            s = src.get(x, y)
            min_v = min(min_v, bgr2hsv(*s[:3])[2])
            if a:
                d = math.sqrt((x - cx) ** 2 + (y - cy) ** 2)
                if d > rr:
                    f = 1 - (d - rr) / rr
                    a = int(f * a) if f >= 0 else 0
            mask.put(x, y, (0, 0, g, a))
    judge4(mask, box)
    out = Plane()
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            s = src.get(x, y)
            m = mask.get(x, y)
            if m[3] == 0:
                out.put(x, y, s)
                continue
            if m[2]:
                H, S, V = bgr2hsv(*s[:3])
                k = min(0.75, (255 - V) * m[2] / 65280.0)
                V2 = int(V - k * (V - min_v))
                Y = mono(*hsv2bgr(H, S, V2))
            else:
                Y = mono(*s[:3])
            a = m[3]
            out.put(x, y, tuple(((255 - a) * s[i] + a * Y) // 255 for i in range(3)) + (s[3],))
    return out, mask, hsv_t, skin_t, t2, t3


def main():
    tables = load_tables(sys.argv[1])
    data = open(sys.argv[2], "rb").read()
    width, height = struct.unpack_from("<ii", data, 0)
    src = Plane()
    for y in range(height):
        for x in range(width):
            o = 8 + (y * width + x) * 4
            src.put(x, y, tuple(data[o:o + 4]))
    rect = tuple(int(v) for v in sys.argv[3:7])
    tiles = correct5(tables, src, rect)
    whole = src.copy()
    for (x, y), v in tiles[0].p.items():
        whole.put(x, y, v)
    with open(sys.argv[7], "wb") as f:
        for plane in list(tiles) + [whole]:
            f.write(bytes(c for y in range(height) for x in range(width) for c in plane.get(x, y)))


if __name__ == "__main__":
    main()
