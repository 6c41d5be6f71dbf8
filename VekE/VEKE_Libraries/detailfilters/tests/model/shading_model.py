"""Model of the shading stage, for ShadingTest.

Each line of the jobs file: "W H FORMAT ADDRESS SAME CFW CFH L T R B IN OUT CURVEB CURVEG CURVER".
IN holds the image (format 17: one unsigned 16-bit value a pixel; 48: B, G, R), rows top to
bottom; OUT receives the rectangle L, T, R, B of the corrected image. SAME is 1 when the blue
curve serves all colours. CFW and CFH are the centre fractions, ADDRESS the colour address of
the image's first photosite. Each CURVE is "x:y,x:y,..." in the stored (shading) form, or "-"
for none.
"""
import math
import sys

import numpy as np

I32 = (-2 ** 31, 2 ** 31 - 1)


def sat(v):
    if math.isnan(v):
        return 0
    return int(max(I32[0], min(I32[1], v)))


def table(curve, d2):
    """Segments (start, value, slope) and whether the curve is used."""
    if curve is None or len(curve) < 2:
        pts = [(0.0, 4096.0), (d2, 4096.0)]
        on = False
    else:
        pts = [(x * x * d2 * 0.25, 4096.0 * (1.0 / y)) for x, y in curve]
        on = True
    segs = []
    for i in range(len(pts) - 1):
        x0, v0 = pts[i]
        x1, v1 = pts[i + 1]
        start = sat(math.floor(x0 + 0.5))
        value = sat(math.floor(v0 + 0.5))
        slope = 0 if x1 == x0 else sat(math.floor((v1 - v0) * 65536 / (x1 - x0) + 0.5))
        segs.append((start, value, slope))
    return segs, on


def gain(segs, r2):
    i = 0
    while i + 1 < len(segs) and segs[i + 1][0] <= r2:
        i += 1
    start, value, slope = segs[i]
    return sat(value + (((r2 - start) * slope) >> 16))


def apply(v, g):
    n = v * g + 2048
    q = abs(n) // 4096
    q = q if n >= 0 else -q
    return max(0, min(65535, q))


def parse_curve(text):
    if text == '-':
        return None
    return [tuple(float(a) for a in p.split(':')) for p in text.split(',')]


def run(line):
    f = line.split()
    w, h, fmt, addr, same = int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4])
    cfw, cfh = float(f[5]), float(f[6])
    left, top, right, bottom = (int(x) for x in f[7:11])
    src, dst = f[11], f[12]
    curves = [parse_curve(c) for c in f[13:16]]
    d2 = float(w) * w + float(h) * h
    tb, on_b = table(curves[0], d2)
    tabs = [tb, tb, tb]
    on = on_b
    if not same:
        tg, on_g = table(curves[1], d2)
        tr, on_r = table(curves[2], d2)
        tabs = [tb, tg, tr]
        on = on_b or on_g or on_r
    cx = sat(math.floor(0 + w * cfw + 0.5))
    cy = sat(math.floor(0 + h * cfh + 0.5))
    ch = 1 if fmt == 17 else 3
    img = np.fromfile(src, dtype='<u2').reshape(h, w, ch).astype(np.int64)
    out = img[top:bottom, left:right].copy()
    if on:
        for y in range(top, bottom):
            dy2 = (y - cy) ** 2
            for x in range(left, right):
                r2 = min((x - cx) ** 2 + dy2, I32[1])
                if fmt == 48:
                    for c in range(3):
                        out[y - top, x - left, c] = apply(img[y, x, c], gain(tabs[c], r2))
                elif same:
                    out[y - top, x - left, 0] = apply(img[y, x, 0], gain(tb, r2))
                elif addr <= 3:
                    colour = (((y & 1) << 1) | (x & 1)) ^ addr  # 0 red, 1 and 2 green, 3 blue
                    t = {0: tabs[2], 1: tabs[1], 2: tabs[1], 3: tabs[0]}[colour]
                    out[y - top, x - left, 0] = apply(img[y, x, 0], gain(t, r2))
    out.astype('<u2').tofile(dst)


def main():
    with open(sys.argv[1]) as fh:
        for line in fh:
            if line.strip():
                run(line)


if __name__ == '__main__':
    main()
