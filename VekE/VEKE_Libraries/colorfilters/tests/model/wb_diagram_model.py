"""Model of the white-balance target diagram: the sRGB gamut in the CIE 1976 u'v' diagram.

  wb_diagram_model.py <gain table file> <width> <output file>

The gain table file holds the 1024 gains, one a line. Writes the drawing as B, G, R, A bytes,
row by row, and prints its height. Every point: the linear sRGB of its chromaticity (the
chromaticity vector through the inverse primaries matrix, each channel over three times the
white's), times the gain interpolated linearly at its squared distance from the white point (past
the last point along the last segment),
taken to 8 bits and encoded with the sRGB curve itself (not a table of it); alpha 255 when no channel lies below
-0.0001, else 127.
"""
import math
import sys

import numpy as np

PRIMARIES = np.array([[0.64, 0.33], [0.30, 0.60], [0.15, 0.06]])
WHITE = np.array([0.3127, 0.329])


def chroma(xy):
    return np.stack([xy[..., 0], xy[..., 1], 1 - xy[..., 0] - xy[..., 1]], axis=-1)


def xy_to_uv(xy):
    x, y = xy[..., 0], xy[..., 1]
    d = -2 * x + 12 * y + 3
    return np.stack([4 * x / d, 9 * y / d], axis=-1)


def uv_to_xy(uv):
    u, v = uv[..., 0], uv[..., 1]
    d = 6 * u - 16 * v + 12
    return np.stack([9 * u / d, 4 * v / d], axis=-1)


def encode(lin):
    lin = np.clip(lin, 0, 1)
    return np.where(lin <= 0.0031308, 12.92 * lin, 1.055 * np.power(lin, 1 / 2.4) - 0.055)


def main():
    gains = np.loadtxt(sys.argv[1])
    width = int(sys.argv[2])
    prim = xy_to_uv(PRIMARIES)
    white = xy_to_uv(WHITE)
    d2max = max(float(np.sum((p - white) ** 2)) for p in prim)
    u_span = prim[0, 0] - prim[1, 0]
    v_span = prim[1, 1] - prim[2, 1]
    height = int(math.ceil(width * v_span / u_span - 1e-10))
    u = prim[1, 0] + np.arange(width) * u_span / (width - 1)
    v = prim[1, 1] - np.arange(height) * v_span / (height - 1)
    uu, vv = np.meshgrid(u, v)
    uv = np.stack([uu, vv], axis=-1)
    inv = np.linalg.inv(chroma(PRIMARIES).T)
    w = inv @ chroma(WHITE)
    rgb = chroma(uv_to_xy(uv)) @ inv.T / (3 * w)
    d2 = (uu - white[0]) ** 2 + (vv - white[1]) ** 2
    xs = np.arange(1024) * d2max / 1023
    gain = np.interp(d2, xs, gains)
    # Past the last point the curve follows its last segment.
    last = (gains[-1] - gains[-2]) / (xs[-1] - xs[-2])
    gain = np.where(d2 > xs[-1], gains[-1] + (d2 - xs[-1]) * last, gain)
    p = rgb * gain[..., None]
    # The 8-bit drawing takes the linear value to 8 bits first, then encodes it.
    lin8 = np.clip(np.floor(p * 255 + 0.5), 0, 255) / 255
    enc = np.floor(encode(lin8) * 255 + 0.5)
    inside = np.all(p >= -0.0001, axis=-1)
    out = np.zeros((height, width, 4), dtype=np.uint8)
    out[..., 0] = enc[..., 2]
    out[..., 1] = enc[..., 1]
    out[..., 2] = enc[..., 0]
    out[..., 3] = np.where(inside, 255, 127)
    out.tofile(sys.argv[3])
    print(height)


if __name__ == "__main__":
    main()
