"""Model of the lens distortion stage in doubles, for DistortionStageTest.

Each line of the jobs file:
  "W H QUALITY FV FH SHIFT STRENGTH ANGLE GREY CURVE IN OUT AMBIGUOUS POS"
The stage runs at zoom type 0 (zoom 1, centred) on a W x H source at (0, 0): centre (W/2, H/2),
squared diagonal W^2 + H^2. FV / FH are the vertical and horizontal keystone factors, SHIFT the
angle of view (radians), ANGLE the rotation, STRENGTH the curve's strength; GREY the
out-of-pixel value (-1: none). CURVE holds "x y" lines (none: empty file). IN holds the 16-bit
B, G, R pixels; OUT receives the model's pixels; AMBIGUOUS one byte a pixel, 1 where the double
position lies so close to a rounding or image edge that the stage's 16.16 position may fall on
the other side.

The mapping is the distortion converter's double rule (rawdevelop/tests/model), the keystone
mapping is built here from the factors: the edge midpoints move by s(x, k) =
sqrt((1 - x)^2 / k^2 + x^2) with a = 1 + 0.2 |f|, b = a / (2a - 1), k = tan(SHIFT / 2) x side /
diagonal.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../rawdevelop/tests/model"))
from distortion_model import DoubleModel  # noqa: E402


def real_zoom(s, f, g):
    def td(n, d):
        q = abs(n) // abs(d)
        return q if (n >= 0) == (d > 0) else -q

    flat = all(abs(s[i] - s[i + 1]) <= 32 for i in range(5)) and all(abs(s[i] - s[i + 2]) <= 32 for i in range(4))
    if flat:
        return td(s[2] * g + s[3] * f, 256)
    d = [s[k - 1] - 2 * s[k] + s[k + 1] for k in range(1, 5)]
    h = d[1] - td(d[0], 4)
    e = d[2] - td(h, 4)
    o = d[3] - td(e, 4)
    F = td(e - td(o, 4), 4)
    H = td(h - F, 4)
    c3, c2, c1 = F - H, 3 * H, (s[3] - s[2]) - F - 2 * H
    u = td(4 * f, 8)
    v = s[2] + td(u * (c1 + td(u * (c2 + td(u * c3, 128)), 128)), 128)
    return 0 if v < 1 else v


def keystone(w, h, fv, fh, shift):
    if abs(fv) <= 1e-10 and abs(fh) <= 1e-10:
        return None
    hw, hh, d, t = w / 2, h / 2, math.hypot(w, h), math.tan(shift / 2)

    def s(x, k):
        return math.sqrt((1 - x) ** 2 / k ** 2 + x ** 2)

    def ab(f):
        a = 1 + 0.2 * abs(f)
        return a, a / (2 * a - 1)

    av, bv = ab(fv)
    ah, bh = ab(fh)
    kv, kh = t * h / d, t * w / d
    model = [(0, -hh), (hw, 0), (0, hh), (-hw, 0)]
    top, bottom = ((0, -hh * s(bv, kv)), (0, hh * s(av, kv))) if fv > 0 else ((0, -hh * s(av, kv)), (0, hh * s(bv, kv)))
    right, left = ((hw * s(ah, kh), 0), (-hw * s(bh, kh), 0)) if fh >= 0 else ((hw * s(bh, kh), 0), (-hw * s(ah, kh), 0))
    return model, [top, right, bottom, left]


def run(job):
    w, h, quality = int(job[0]), int(job[1]), int(job[2])
    fv, fh, shift, strength, angle, grey = map(float, job[3:9])
    curve = [tuple(map(float, l.split())) for l in open(job[9]) if l.strip()]
    src = np.fromfile(job[10], dtype="<u2").reshape(h, w, 3).astype(np.int64)
    model = DoubleModel((float(w * w + h * h), (w / 2, h / 2), strength, 1.0, angle, (0.0, 0.0), curve,
                         keystone(w, h, fv, fh, shift)))
    grey = int(grey)

    def fill(c, n):
        return c & 1 if c < 0 else (n - 2 + ((c - n) & 1) if c >= n else c)

    def px(x, y):
        # The window: image pixels, beyond them the out-of-pixel value or the repeated edges.
        if 0 <= x < w and 0 <= y < h:
            return src[y, x]
        if grey >= 0:
            return np.array([grey] * 3)
        return src[fill(y, h), fill(x, w)]

    out = np.zeros((h, w, 3), dtype=np.int64)
    amb = np.zeros((h, w), dtype=np.uint8)
    pos = np.fromfile(job[13], dtype="<i4").reshape(h, w, 2)
    # The keystone's fixed-point step is the coarsest part: within 0.1 pixel.
    tol = 0.1
    for y in range(h):
        for x in range(w):
            # The stage's 16.16 position must follow the double rule; the resampling is then
            # modelled on that position exactly.
            X, Y = model.dst2src((x, y))
            xs, ys = int(pos[y, x, 0]), int(pos[y, x, 1])
            if max(abs(xs / 65536 - X), abs(ys / 65536 - Y)) > tol:
                sys.exit("%s: position of (%d, %d): %f %f, double %f %f" % (job[11], x, y, xs / 65536, ys / 65536, X, Y))
            if quality == 2:
                out[y, x] = px((xs + 32768) >> 16, (ys + 32768) >> 16)
                continue
            gx, gy = xs >> 16, ys >> 16
            if not (0 <= gx < w and 0 <= gy < h):
                out[y, x] = grey if grey >= 0 else 0
                continue
            fx, fy = (xs & 0xFFFF) >> 8, (ys & 0xFFFF) >> 8
            if quality == 3:
                top = px(gx, gy) * (256 - fx) + px(gx + 1, gy) * fx
                bottom = px(gx, gy + 1) * (256 - fx) + px(gx + 1, gy + 1) * fx
                out[y, x] = (top * (256 - fy) + bottom * fy) >> 16
                continue
            for ch in range(3):
                def W(dx, dy):
                    return int(px(gx + dx, gy + dy)[ch])

                rows = []
                for dy in (-2, -1, 0, 1, 2, 3):
                    if dy in (0, 1):
                        rows.append(real_zoom([W(dx, dy) for dx in range(-2, 4)], fx, 256 - fx))
                    else:
                        rows.append((W(0, dy) * (256 - fx) + W(1, dy) * fx) // 256)
                out[y, x, ch] = min(real_zoom(rows, fy, 256 - fy), 65535)
    out.astype("<u2").tofile(job[11])
    amb.tofile(job[12])


def main():
    for line in open(sys.argv[1]):
        if line.strip():
            run(line.split())


if __name__ == "__main__":
    main()
