#!/usr/bin/env python3
"""A model of the three colour-noise test filters, written from their description apart from
the C++ code.

  noisecut_model.py IMAGE LEFT TOP RIGHT BOTTOM OUT

IMAGE: the generator's form (32-bit width and height, then B, G, R, A bytes per pixel); only
its pixels inside [LEFT, RIGHT) x [TOP, BOTTOM) are placed on an otherwise empty plane (pixel
0, 0, 0, 0). OUT receives, over the image's area, the results of the first, second and third
filter, the HSV and the YUV intermediate: five planes of width x height pixels, each B, G, R,
A, unwritten pixels as the empty pixel.
"""
import struct
import sys

from redeye_model import EMPTY, Plane, bgr2hsv, hsv2bgr

MATRIX = [1] * 9 + [1, 2, 2, 2, 2, 2, 2, 2, 1] * 2 + [1, 2, 2, 3, 3, 3, 2, 2, 1] * 3 + \
    [1, 2, 2, 2, 2, 2, 2, 2, 1] * 2 + [1] * 9
assert sum(MATRIX) == 139


def ycc(b, g, r):
    y = ((77 * r) >> 8) + ((150 * g) >> 8) + ((29 * b) >> 8)
    cb = (b // 2 - ((43 * r) >> 8) - ((85 * g) >> 8) + 128) & 0xFF
    cr = (r // 2 - ((107 * g) >> 8) - ((21 * b) >> 8) + 128) & 0xFF
    return y & 0xFF, cb, cr


def tdiv(a, b):
    """Division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def tmod(a, b):
    return a - b * tdiv(a, b)


def filter1(src, hsv, v):
    out = Plane()
    left, top, right, bottom = v
    for i in range(tdiv(top, 2), tdiv(bottom, 2)):
        for j in range(tdiv(left, 2), tdiv(right, 2)):
            pos = [(2 * j + dx, 2 * i + dy) for dy in (0, 1) for dx in (0, 1)]
            smin = min(hsv.get(x, y)[1] for x, y in pos)
            for x, y in pos:
                h, _, val, _ = hsv.get(x, y)
                out.put(x, y, hsv2bgr(h, smin, val) + (src.get(x, y)[3],))
    return out


def filter2(src, hsv, v):
    out = Plane()
    left, top, right, bottom = v
    for y in range(top, bottom):
        for x in range(left, right):
            c = hsv.get(x, y)[1]
            total = k = 0
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    d = abs(hsv.get(x + dx, y + dy)[1] - c)
                    if d > 128:
                        d = 256 - d
                    if d > 20:
                        total += d
                        k += 1
            if total > 150 and k > 5:
                h, _, val, _ = hsv.get(x, y)
                out.put(x, y, hsv2bgr(h, c * 150 // total, val) + (src.get(x, y)[3],))
            else:
                out.put(x, y, src.get(x, y))
    return out


def filter3(src, yuv, v):
    out = Plane()
    left, top, right, bottom = v
    for y in range(top, bottom):
        for x in range(left, right):
            yc = yuv.get(x, y)[0]
            sb = sg = sr = sw = 0
            k = 0
            for dy in range(-4, 5):
                for dx in range(-4, 5):
                    if abs(yuv.get(x + dx, y + dy)[0] - yc) <= 9:
                        w = MATRIX[k]
                        b, g, r, _ = src.get(x + dx, y + dy)
                        sb += w * b
                        sg += w * g
                        sr += w * r
                        sw += w
                    k += 1
            b, g, r, a = src.get(x, y)
            pattern = tmod(x, 2) + 2 * tmod(y, 2)
            if pattern != 3:
                b = sb // sw
            if pattern in (0, 3):
                g = sg // sw
                if pattern == 3:
                    r = sr // sw
            else:
                r = sr // sw
            out.put(x, y, (b, g, r, a))
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    width, height = struct.unpack_from("<ii", data, 0)
    v = tuple(int(a) for a in sys.argv[2:6])
    src, hsv, yuv = Plane(), Plane(), Plane()
    for y in range(max(v[1], 0), min(v[3], height)):
        for x in range(max(v[0], 0), min(v[2], width)):
            o = 8 + (y * width + x) * 4
            b, g, r, a = data[o:o + 4]
            src.put(x, y, (b, g, r, a))
            hsv.put(x, y, bgr2hsv(b, g, r) + (a,))
            yuv.put(x, y, ycc(b, g, r) + (a,))
    planes = [filter1(src, hsv, v), filter2(src, hsv, v), filter3(src, yuv, v), hsv, yuv]
    with open(sys.argv[6], "wb") as f:
        for plane in planes:
            f.write(bytes(c for y in range(height) for x in range(width) for c in plane.get(x, y)))


if __name__ == "__main__":
    main()
