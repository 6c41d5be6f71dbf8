#!/usr/bin/env python3
"""A numpy model of the develop chain's back end, compared with what the chain gave.

    back_end_model.py IN OUT --width W --height H --max P --out-bits 8|16
                      --matrix m00,m01,...,m22 --exponent E [--tone x0,y0,x1,y1,...]

IN: the chain's 48-bit source lines (blue, green, red; 16-bit little-endian); OUT: the chain's
end (32 bits: blue, green, red, alpha bytes; 64 bits: four 16-bit channels). The model:
  - the after matrix in 1/1024 units, row by row, the middle element taking the row's
    rounding; sums divided by 1024 towards zero and held to 0 .. P;
  - the tone curve T (linear between points, ends extended) at q / P, held to 0 .. 1;
  - the power E, its slope near black limited to 16 (min(t^E, 16 t) for E <= 1);
  - scaled to the output maximum (255 or 65535).
Prints the worst difference in output units; exit status 1 when it is above the tolerance
(1 for 8 bits, 65535 / 4096 for 16 bits).
"""

import sys

import numpy as np


def main():
    a = sys.argv[3:]
    args = dict(zip(a[0::2], a[1::2]))
    w, h, p = int(args["--width"]), int(args["--height"]), float(args["--max"])
    bits = int(args["--out-bits"])
    m = np.array([float(v) for v in args["--matrix"].split(",")]).reshape(3, 3)
    e = float(args["--exponent"])
    src = np.fromfile(sys.argv[1], dtype="<u2").reshape(h, w, 3).astype(np.int64)
    im = np.zeros((3, 3), dtype=np.int64)
    for r in range(3):
        e0 = int(np.floor(1024 * m[r, 0] + 0.5))
        e2 = int(np.floor(1024 * m[r, 2] + 0.5))
        im[r] = [e0, int(np.floor(1024 * m[r].sum() - e0 - e2 + 0.5)), e2]
    s = np.einsum("rc,yxc->yxr", im, src)
    q = np.clip(np.sign(s) * (np.abs(s) // 1024), 0, p)
    x = q / p
    if "--tone" in args:
        pts = np.array([float(v) for v in args["--tone"].split(",")]).reshape(-1, 2)
        xs, ys = pts[:, 0], pts[:, 1]
        t = np.interp(x, xs, ys)
        lo = (x < xs[0])
        hi = (x > xs[-1])
        t[lo] = ys[0] + (x[lo] - xs[0]) * (ys[1] - ys[0]) / (xs[1] - xs[0])
        t[hi] = ys[-1] + (x[hi] - xs[-1]) * (ys[-1] - ys[-2]) / (xs[-1] - xs[-2])
        x = t
    t = np.clip(x, 0.0, 1.0)
    y = t ** e if abs(e - 1.0) > 1e-10 else t
    if e <= 1.0:
        y = np.minimum(y, 16 * t)
    else:
        y = np.maximum(y, t / 16)
    top = 255.0 if bits == 8 else 65535.0
    want = y * top
    if bits == 8:
        got = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(h, w, 4)[:, :, :3].astype(np.float64)
        tol = 1.0
    else:
        got = np.fromfile(sys.argv[2], dtype="<u2").reshape(h, w, 4)[:, :, :3].astype(np.float64)
        tol = 65535.0 / 4096.0
    d = np.abs(got - want)
    print("worst %.4f" % d.max())
    return 0 if d.max() <= tol else 1


if __name__ == "__main__":
    sys.exit(main())
