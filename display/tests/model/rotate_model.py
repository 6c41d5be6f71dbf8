"""numpy models of the tiled rotation, for the C++ tests.

  rotate_model.py rot90 W H K IN OUT
      OUT = numpy's rot90 of the W x H image by K quarter turns (counter-clockwise).

  rotate_model.py nearest W H SL ST SR SB WL WT WR WB PX PY CX CY ANGLE COARSE B G R A IN OUT
      The nearest-sample loop over the written rectangle W (WL, WT, WR, WB) of a source
      rectangle S (SL, ST, SR, SB) of the W x H image: the destination point (PX, PY) takes
      the centre (CX, CY); the angle in degrees; COARSE 1 samples one pixel of every 4 x 4.
      Pixels without a source get (B, G, R, A). OUT gets the W rectangle's pixels.

Images are four bytes a pixel (blue, green, red, alpha), row after row.

The fixed point: sine and cosine in 1/1024, the centre in 1/32768 pixel; the source position
of destination pixel (x, y) is (X0 + 32 (c dx + s dy)) / 32768 and (Y0 + 32 (c dy - s dx)) /
32768 with dx = x - PX, dy = y - PY, s = trunc(1024 sin(-theta)), c = trunc(1024 cos theta),
divisions truncating toward zero. Theta is the angle folded into -180 .. 180 degrees, its sign
kept.
"""
import math
import sys

import numpy as np


def read(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)


def radian(degrees):
    sign = 1.0 if degrees > 0 else -1.0
    a = math.fmod(abs(degrees), 360.0)
    while a > 180:
        a -= 360
    return sign * a * math.pi / 180


def div_trunc(v, d):
    return np.sign(v) * (np.abs(v) // d)


def nearest(args):
    w, h, sl, st, sr, sb, wl, wt, wr, wb, px, py = (int(v) for v in args[:12])
    cx, cy, angle = float(args[12]), float(args[13]), float(args[14])
    coarse = int(args[15]) != 0
    background = np.array([int(v) for v in args[16:20]], dtype=np.uint8)
    image = read(args[20], w, h)
    theta = radian(angle)
    s, c = int(math.sin(-theta) * 1024), int(math.cos(theta) * 1024)
    x0, y0 = int(cx * 32768), int(cy * 32768)
    ys, xs = np.mgrid[wt:wb, wl:wr].astype(np.int64)
    dx, dy = xs - px, ys - py
    sx = div_trunc(x0 + 32 * (c * dx + s * dy), 32768)
    sy = div_trunc(y0 + 32 * (c * dy - s * dx), 32768)
    inside = (sx >= sl) & (sx < sr) & (sy >= st) & (sy < sb)
    out = np.empty((wb - wt, wr - wl, 4), dtype=np.uint8)
    out[:] = background
    out[inside] = image[sy[inside], sx[inside]]
    if coarse:
        rows = np.arange(wb - wt) // 4 * 4
        cols = np.arange(wr - wl) // 4 * 4
        out = out[rows][:, cols]
    out.tofile(args[21])


def main():
    if sys.argv[1] == "rot90":
        w, h, k = (int(v) for v in sys.argv[2:5])
        np.ascontiguousarray(np.rot90(read(sys.argv[5], w, h), k)).tofile(sys.argv[6])
    else:
        nearest(sys.argv[2:])


if __name__ == "__main__":
    main()
