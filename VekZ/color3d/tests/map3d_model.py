"""Independent model of the 3D colour mapping's pixel kernels, written from their description.

Usage: map3d_model.py LATTICE PIXELS OUT SCALE MODE
  LATTICE: 52^3 nodes of three little-endian uint16 (channel 0, 1, 2), element order
           k + 52 (j + 52 i) (k along channel 0, i along channel 2).
  PIXELS:  N pixels of three little-endian uint16 (channel 0, 1, 2).
  MODE:    "tri"  the trilinear fixed-point steps, bit for bit (uint16 out);
           "nd"   the normal-distribution kernel, bit for bit (uint16 out);
           "rgi"  scipy's RegularGridInterpolator (linear) on the node values at the pixel's
                  position, mapped back to the pixel scale (float64 out).
"""
import sys

import numpy as np

N = 50
SIDE = N + 2


def positions(px, f):
    v = np.minimum(px.astype(np.uint64), f)
    if f == 0:
        p = np.zeros_like(v)
    else:
        p = v * N * 256 // f
    return (p >> 8).astype(np.int64), (p & 255).astype(np.int64)


def out_scale(v, f):
    o = (v.astype(np.int64) * f) // 20000
    return np.clip(o, 0, 65535).astype(np.uint16)


def trilinear(lut, px, f):
    idx, frac = positions(px, f)
    base = idx[:, 0] + SIDE * (idx[:, 1] + SIDE * idx[:, 2])
    flat = lut.reshape(-1, 3).astype(np.uint64)
    g0, g1, g2 = (frac[:, c].astype(np.uint64)[:, None] for c in range(3))
    h0, h1, h2 = 256 - g0, 256 - g1, 256 - g2

    def node(di, dj, dk):  # all three channels of node (i0 + di, j0 + dj, k0 + dk)
        return flat[base + dk + SIDE * (dj + SIDE * di)]

    # All products stay below 2^32, as in the kernel's unsigned 32-bit arithmetic.
    a = ((node(0, 0, 0) * h0 + node(0, 0, 1) * g0) * h1 + (node(0, 1, 0) * h0 + node(0, 1, 1) * g0) * g1) >> 16
    b = ((node(1, 0, 0) * h0 + node(1, 0, 1) * g0) * h1 + (node(1, 1, 0) * h0 + node(1, 1, 1) * g0) * g1) >> 16
    v = (a * h2 + b * g2) >> 8
    assert int(max(a.max(initial=0), b.max(initial=0))) < 2 ** 32
    return out_scale(v, f)


def normal_distribution(lut, px, f):
    weights = np.array([int(1024.0 * np.exp(-1.5 * i / 256.0)) for i in range(1500)], np.int64)
    m = np.arange(256, dtype=np.int64)
    dist = np.stack([(m + 256) ** 2, m ** 2, (256 - m) ** 2, (512 - m) ** 2], axis=1)
    offsets = []
    for o2 in (-1, 0, 1, 2):
        for o1 in (-1, 0, 1, 2):
            for o0 in (-1, 0, 1, 2):
                if sum(1 for o in (o0, o1, o2) if o in (-1, 2)) <= 1:
                    offsets.append((o0, o1, o2))
    assert len(offsets) == 32
    idx, frac = positions(px, f)
    s = np.zeros(len(px), np.int64)
    sc = np.zeros((len(px), 3), np.int64)
    for o in offsets:
        d = np.zeros(len(px), np.int64)
        at = []
        for c in range(3):
            d += dist[frac[:, c], o[c] + 1]
            b = idx[:, c]
            off = np.full(len(px), o[c])
            off = np.where((off == -1) & (b == 0), 0, off)
            off = np.where((off == 2) & (b >= N - 1), 1, off)
            at.append(b + off)
        t = d >> 8
        use = t <= 1499
        w = np.where(use, weights[np.minimum(t, 1499)], 0)
        s += w
        for c in range(3):
            sc[:, c] += w * lut[at[2], at[1], at[0], c].astype(np.int64)
    out = np.zeros(px.shape, np.uint16)
    for c in range(3):
        out[:, c] = out_scale(sc[:, c] // s, f)
    return out


def regular_grid(lut, px, f):
    from scipy.interpolate import RegularGridInterpolator
    axis = np.arange(SIDE, dtype=np.float64) * f / N
    v = np.minimum(px.astype(np.float64), f)
    points = np.stack([v[:, 2], v[:, 1], v[:, 0]], axis=1)
    out = np.zeros(px.shape, np.float64)
    for c in range(3):
        rgi = RegularGridInterpolator((axis, axis, axis), lut[:, :, :, c].astype(np.float64), method="linear")
        out[:, c] = rgi(points) * f / 20000.0
    return out


def main():
    lattice, pixels, out_path, f, mode = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    lut = np.fromfile(lattice, dtype="<u2").reshape(SIDE, SIDE, SIDE, 3)
    px = np.fromfile(pixels, dtype="<u2").reshape(-1, 3)
    if mode == "tri":
        trilinear(lut, px, f).astype("<u2").tofile(out_path)
    elif mode == "nd":
        normal_distribution(lut, px, f).astype("<u2").tofile(out_path)
    else:
        regular_grid(lut, px, f).astype("<f8").tofile(out_path)


if __name__ == "__main__":
    main()
