#!/usr/bin/env python3
"""numpy model of the develop inputs of JPEG and TIFF files, for their tests.

Modes (arrays are raw little-endian files, pixels in blue, green, red order):

  lines IN OUT H W BITS CS M00 M01 ... M22
      IN: H x W x 3 unsigned 16-bit samples of the decoded file (BITS 8 or 16). OUT: the
      develop input's lines: each sample v scaled to 4095 (v * 4095 // 255, or // 65535 for
      16 bits), then the inverse of the camera curve for colour space CS (1 sRGB, 2 Adobe
      RGB) through a 4096-entry table, then the matrix M (given for red-green-blue order,
      applied in blue-green-red order) in the fixed point of the colour profile.
  gradlines IN OUT H W CS LEFT TOP RIGHT BOTTOM M00 ... M22
      As lines for an 8-bit image, with the intermediate gradation over the rectangle: the
      image is extended by repeating its edge rows and columns, each output line smoothed
      from the 15 rows around it; the table lookup clamps (the limited conversion).
  grad IN OUT N SIGNED ROUNDS
      IN: ROUNDS windows of 15 lines of N + 14 pixels (signed or unsigned 16-bit). OUT: the
      intermediate gradation of each window's centre line, N pixels each.
  batch JOBS
      Runs every line of the file JOBS as the arguments of one of the modes above.
"""
import sys

import numpy as np

RADIUS = 7
THRESHOLD = 144
CLAMP = 7


def sampled(f):
    t = np.arange(256, dtype=np.float64) / 255.0
    return t, f(t)


def srgb_curve(t):
    return np.where(t <= 0.0034, 12.92 * t, 1.055 * np.power(t, 1 / 2.4) - 0.055)


def contrast_curve(power, centre):
    def f(t):
        low = centre * np.power(np.clip(t / centre, 0, None), power)
        high = 1 - (1 - centre) * np.power(np.clip((1 - t) / (1 - centre), 0, None), power)
        return np.where(t < centre, low, high)
    return f


def product(outer, inner):
    """The polyline of outer applied after inner: both point sets, mapped onto the result."""
    ox, oy = outer
    ix, iy = inner
    y1 = np.interp(iy, ox, oy)
    order = np.argsort(iy, kind="stable")
    x2 = np.interp(ox, iy[order], ix[order])
    x = np.concatenate([ix, x2])
    y = np.concatenate([y1, oy])
    order = np.argsort(x, kind="stable")
    return x[order], y[order]


def camera_curve(cs):
    contrast = sampled(contrast_curve(1.5, 0.461))
    if cs == 2:
        return product(contrast, sampled(lambda t: np.power(t, 1 / (1.15 * 2.2))))
    gamma = sampled(lambda t: np.power(t, 1 / 1.15))
    return product(product(contrast, gamma), sampled(srgb_curve))


def front_table(cs):
    x, y = camera_curve(cs)
    order = np.argsort(y, kind="stable")
    i = np.arange(4096, dtype=np.float64) / 4095.0
    v = np.interp(i, y[order], x[order]) * 4095.0
    return np.clip(np.floor(v + 0.5), 0, 4095).astype(np.int64)


def fixed_matrix(rgb):
    """The matrix for blue-green-red pixels (its nine elements reversed) in 1024ths, each
    row's middle element taking up the rounding so the row sums stay exact."""
    m = np.array(rgb, dtype=np.float64).reshape(3, 3)[::-1, ::-1]
    k = np.zeros((3, 3), dtype=np.int64)
    for r in range(3):
        k[r, 0] = np.floor(1024 * m[r, 0] + 0.5)
        k[r, 2] = np.floor(1024 * m[r, 2] + 0.5)
        k[r, 1] = np.floor(1024 * m[r].sum() + 0.5) - k[r, 0] - k[r, 2]
    return k


def convert(v, table, k):
    """v: ... x 3 samples of 0..4095 (clamped into the table)."""
    t = table[np.clip(v, 0, 4095)]
    s = np.einsum("rc,...c->...r", k, t)
    q = np.where(s >= 0, s // 1024, -((-s) // 1024))
    return np.clip(q, 0, 4095)


def diff3(p, q):
    return int(abs(int(p[0]) - int(q[0])) + abs(int(p[1]) - int(q[1])) + abs(int(p[2]) - int(q[2])))


def mean3(s, n, c):
    out = []
    for ch in range(3):
        v = int(s[ch] / n)  # truncation toward zero
        out.append(min(max(v, int(c[ch]) - CLAMP), int(c[ch]) + CLAMP))
    return out


def gradation(lines, n):
    """lines: 15 x (n + 14) x 3 integers; window line k at lines[k + 7], pixel x at [x + 7]."""
    r = RADIUS

    def L(k, x):
        return lines[k + r][x + r]

    work = {}
    for x in range(-r, n + r):
        c = L(0, x)
        w = list(c)
        if r > 0 and diff3(L(1, x), c) <= THRESHOLD:
            s = [0, 0, 0]
            cnt = 0
            k = 1
            while True:
                s = [s[i] + int(L(k, x)[i]) for i in range(3)]
                cnt = 2 * k - 1
                if diff3(L(-k, x), c) > THRESHOLD:
                    break
                s = [s[i] + int(L(-k, x)[i]) for i in range(3)]
                cnt = 2 * k
                if k == r or diff3(L(k + 1, x), c) > THRESHOLD:
                    break
                k += 1
            if cnt >= 2:
                w = mean3(s, cnt, c)
        work[x] = w
    out = np.zeros((n, 3), dtype=np.int64)
    for x in range(n):
        c = L(0, x)
        d = list(c)
        if diff3(work[x], c) <= THRESHOLD:
            s = [0, 0, 0]
            cnt = 0
            k = 0
            while True:
                s = [s[i] + work[x + k][i] for i in range(3)]
                cnt += 1
                if diff3(work[x - k], c) > THRESHOLD:
                    break
                s = [s[i] + work[x - k][i] for i in range(3)]
                cnt += 1
                if k == r or diff3(work[x + k + 1], c) > THRESHOLD:
                    break
                k += 1
            if cnt >= 2:
                d = mean3(s, cnt, c)
        out[x] = d
    return out


def main(argv):
    mode = argv[1]
    if mode == "lines":
        src, dst, h, w, bits, cs = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]), int(argv[7])
        k = fixed_matrix([float(a) for a in argv[8:17]])
        v = np.fromfile(src, dtype="<u2").astype(np.int64).reshape(h, w, 3)
        v = v * 4095 // (255 if bits == 8 else 65535)
        table = front_table(cs)
        np.asarray(convert(v, table, k), dtype="<u2").tofile(dst)
    elif mode == "gradlines":
        src, dst, h, w, cs = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6])
        left, top, right, bottom = (int(a) for a in argv[7:11])
        k = fixed_matrix([float(a) for a in argv[11:20]])
        v = np.fromfile(src, dtype="<u2").astype(np.int64).reshape(h, w, 3) * 4095 // 255
        r = RADIUS
        rows = np.clip(np.arange(top - r, bottom + r), 0, h - 1)
        cols = np.clip(np.arange(left - r, right + r), 0, w - 1)
        ext = v[rows][:, cols]
        n = right - left
        table = front_table(cs)
        out = np.zeros((bottom - top, n, 3), dtype=np.int64)
        for y in range(bottom - top):
            out[y] = convert(gradation(ext[y:y + 2 * r + 1], n), table, k)
        np.asarray(out, dtype="<u2").tofile(dst)
    elif mode == "grad":
        src, dst, n, signed, rounds = argv[2], argv[3], int(argv[4]), argv[5] == "1", int(argv[6])
        dtype = "<i2" if signed else "<u2"
        windows = np.fromfile(src, dtype=dtype).astype(np.int64).reshape(rounds, 2 * RADIUS + 1, n + 2 * RADIUS, 3)
        np.asarray([gradation(w, n) for w in windows], dtype=dtype).tofile(dst)
    elif mode == "batch":
        with open(argv[2]) as jobs:
            for job in jobs:
                if job.strip() and main([argv[0]] + job.split()) != 0:
                    return 1
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
