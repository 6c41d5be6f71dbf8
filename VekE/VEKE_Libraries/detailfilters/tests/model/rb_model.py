"""Model of the lateral chromatic-aberration stage, for RBTest.

Each line of the jobs file: "W H FORMAT PHASE QUALITY IN POS_R POS_B OUT".
IN holds the source's pixels (unsigned 16-bit, 1 value a pixel for format 17, 3 for 47 and
48, rows top to bottom); POS_R and POS_B the 16.16 source position (x, y: signed 32-bit) of
every destination pixel through the red and the blue conversion; OUT receives the pixels the
stage must give.

Positions outside the image read the window fill of the line-window base: outwards from each
edge alternately the second and the first pixel (row) of the image, so every fill keeps the
parity of its position. Interpolated values below 0 store 0, above 65535 store 65535.
"""
import sys

import numpy as np


def fill_index(c, n):
    if c < 0:
        return c & 1
    if c >= n:
        return n - 2 + ((c - n) & 1)
    return c


def address(x, y, p):
    if p < 0 or p > 11:
        return -1
    block = p & ~3
    return ((((y & 1) << 1) | (x & 1)) ^ (p - block)) + block


def trunc_div(n, d):
    q = abs(n) // abs(d)
    return q if (n >= 0) == (d > 0) else -q


def real_zoom(s, f, g):
    """The value between s[2] and s[3] at f / 256: a blend where the samples are flat, else the
    integer cubic (never below 1)."""
    flat = all(abs(s[i] - s[i + 1]) <= 32 for i in range(5)) and all(abs(s[i] - s[i + 2]) <= 32 for i in range(4))
    if flat:
        return trunc_div(s[2] * g + s[3] * f, 256)
    d = [s[k - 1] - 2 * s[k] + s[k + 1] for k in range(1, 5)]  # D(1)..D(4)
    h = d[1] - trunc_div(d[0], 4)
    e = d[2] - trunc_div(h, 4)
    o = d[3] - trunc_div(e, 4)
    F = trunc_div(e - trunc_div(o, 4), 4)
    H = trunc_div(h - F, 4)
    c3, c2, c1 = F - H, 3 * H, (s[3] - s[2]) - F - 2 * H
    u = trunc_div(4 * f, 8)
    v = s[2] + trunc_div(u * (c1 + trunc_div(u * (c2 + trunc_div(u * c3, 128)), 128)), 128)
    return 0 if v < 1 else v


def store(v):
    return min(max(v, 0), 65535)


def base_photosite(c, f, X, Y):
    if c == 0:
        return (X - 1 if f & 1 else X), (Y - 1 if f & 2 else Y)
    return (X if f & 1 else X - 1), (Y if f & 2 else Y - 1)


def run(w, h, fmt, phase, quality, src, pos_r, pos_b):
    values = 1 if fmt == 17 else 3
    img = src.reshape(h, w, values).astype(np.int64)
    out = img.copy()

    def P(x, y, v):
        return int(img[fill_index(y, h), fill_index(x, w), v])

    for y in range(h):
        for x in range(w):
            if fmt == 48:
                for pos, ch in ((pos_r, 2), (pos_b, 0)):
                    xs, ys = int(pos[y, x, 0]), int(pos[y, x, 1])
                    X, Y = trunc_div(xs, 65536), trunc_div(ys, 65536)
                    fx, fy = (xs - 65536 * X) >> 8, (ys - 65536 * Y) >> 8
                    top = (256 - fx) * P(X, Y, ch) + fx * P(X + 1, Y, ch)
                    bottom = (256 - fx) * P(X, Y + 1, ch) + fx * P(X + 1, Y + 1, ch)
                    out[y, x, ch] = store((top * (256 - fy) + bottom * fy) >> 16)
                continue
            c = address(x, y, phase)
            if c not in (0, 3):
                continue
            pos = pos_r if c == 0 else pos_b
            xs, ys = int(pos[y, x, 0]), int(pos[y, x, 1])
            X, Y = trunc_div(xs, 65536), trunc_div(ys, 65536)
            x0, y0 = base_photosite(c, address(X, Y, phase), X, Y)
            fx, fy = (xs - 65536 * x0) >> 9, (ys - 65536 * y0) >> 9
            res = []
            for v in range(1 if values == 1 else 2):
                if quality == 5:
                    rows = []
                    for dv in (-4, -2, 0, 2, 4, 6):
                        if dv in (0, 2):
                            s = [P(x0 + du, y0 + dv, v) for du in (-4, -2, 0, 2, 4, 6)]
                            rows.append(min(real_zoom(s, fx, 256 - fx), 65535))
                        else:
                            rows.append(trunc_div((256 - fx) * P(x0, y0 + dv, v) + fx * P(x0 + 2, y0 + dv, v), 256))
                    res.append(store(real_zoom(rows, fy, 256 - fy)))
                else:
                    top = (256 - fx) * P(x0, y0, v) + fx * P(x0 + 2, y0, v)
                    bottom = (256 - fx) * P(x0, y0 + 2, v) + fx * P(x0 + 2, y0 + 2, v)
                    res.append(store((top * (256 - fy) + bottom * fy) >> 16))
            out[y, x, 0] = res[0]
            if values == 3:
                out[y, x, 1] = res[1]
                out[y, x, 2] = res[0]
    return out.astype("<u2")


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        w, h, fmt, phase, quality = map(int, f[:5])
        src = np.fromfile(f[5], dtype="<u2")
        pos_r = np.fromfile(f[6], dtype="<i4").reshape(h, w, 2)
        pos_b = np.fromfile(f[7], dtype="<i4").reshape(h, w, 2)
        run(w, h, fmt, phase, quality, src, pos_r, pos_b).tofile(f[8])


if __name__ == "__main__":
    main()
