#!/usr/bin/env python3
"""A numpy model of the develop chain's back end, compared with what the chain gave.

    back_end_model.py IN OUT --width W --height H --max P --out-bits 8|16
                      --matrix m00,m01,...,m22 --exponent E [--tone x0,y0,x1,y1,...]
                      [--after-curves FILE]
                      [--cfa c00,c01,c10,c11 --raw-max B,G,R --black R,G,B --gains R,B,G
                       --after-gains R,B,G [--border L,T,R,B]]

W x H is the chain's size. IN: the chain's 48-bit source lines (blue, green, red; 16-bit
little-endian), or with --cfa the raw mosaic (one 16-bit sample a pixel, colours 0 red, 1 green, 2 blue of its 2 x 2 cell)
that first goes through the raw side:
  - the tone stage: per colour, with maximum M (--raw-max) and black level k (a fraction of
    M), entry i is floor(max(i / M - k, 0) x g x M + 1e-10) with g the colour's gain times
    the common gain / (1 - the largest black level), held to 0 .. 65535 (samples above M
    read entry M); the new maximum is trunc((1 - k) x g x M);
  - the bilinear demosaic (develop_chain_model.py of the raw develop tests); it reads one
    sample beyond the chain's rectangle: IN holds that many columns and rows (--border, 0 or
    1 each, default 0) around it where the image has them, the other sides are widened
    keeping the colour parity; --cfa gives the colours at the rectangle's first sample;
  - the tone stage after the demosaic: the same tables with no black level, the gains
    --after-gains, over the maxima the first one left;
OUT: the chain's end (32 bits: blue, green, red, alpha bytes; 64 bits: four 16-bit
channels). The back end:
  - the after matrix in 1/1024 units, row by row, the middle element taking the row's
    rounding; sums divided by 1024 towards zero and held to 0 .. P;
  - the tone curve T (linear between points, ends extended) at q / P, held to 0 .. 1;
  - the power E read from the fast power's table (t^E at 512 points j / 511, linear between
    them), its slope near black limited to 16 (min(t^E, 16 t) for E <= 1);
  - with --after-curves, the per-channel curves of FILE (rows x, blue, green, red on the
    source's units) at P y;
  - the profile's table entry in the source's units, floor(P y + 0.5) (either way at a tie);
  - scaled to the output maximum: rounded to nearest for 8 bits, E x 65535 / P towards
    zero for 16 bits.
Prints the worst difference in output units; exit status 1 when it is above the tolerance
(1 for 8 bits, 65535 / 4096 for 16 bits). Several comparisons run at once with their
argument lists (IN OUT and the options) joined by --then.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rawdevelop", "tests"))
import develop_chain_model  # noqa: E402


def floats(text):
    return [float(v) for v in text.split(",")]


def raw_side(mosaic, args):
    """The 48-bit lines (blue, green, red) the raw side makes of the mosaic."""
    left, top, right, bottom = [int(v) for v in args.get("--border", "0,0,0,0").split(",")]
    # The colours from the mosaic's first sample on.
    colour = np.roll(np.array([int(v) for v in args["--cfa"].split(",")], dtype=np.int64).reshape(2, 2),
                     (top, left), axis=(0, 1))
    h, w = mosaic.shape
    sites = np.tile(colour, (h // 2 + 1, w // 2 + 1))[:h, :w]
    raw_max = dict(zip((2, 1, 0), [int(v) for v in args["--raw-max"].split(",")]))  # blue, green, red
    black = dict(zip((0, 1, 2), floats(args["--black"])))  # red, green, blue
    gain_r, gain_b, gain = floats(args["--gains"])
    common = gain / (1.0 - max(black.values()))
    gains = {0: gain_r * common, 1: common, 2: gain_b * common}
    toned = np.zeros_like(mosaic)
    maxima = {}
    for c in range(3):
        table, maxima[c] = develop_chain_model.tone_table(gains[c], raw_max[c], black[c])
        at = sites == c
        toned[at] = table[np.minimum(mosaic[at], raw_max[c])]
    # One sample around the rectangle, then the demosaic of the rectangle.
    toned = np.pad(toned, ((1 - top, 1 - bottom), (1 - left, 1 - right)), mode="reflect")
    planes = [p[1:-1, 1:-1] for p in develop_chain_model.bilinear(toned, np.roll(colour, (1 - top, 1 - left),
                                                                                   axis=(0, 1)))]
    after_r, after_b, after = floats(args["--after-gains"])
    out = []
    for c, g in ((2, after_b * after), (1, after), (0, after_r * after)):
        table, _ = develop_chain_model.tone_table(g, maxima[c])
        out.append(table[np.minimum(planes[c], maxima[c])])
    return np.stack(out, axis=-1)


def fast_power(t, e):
    """t^e (t in 0 .. 1) from a table of 512 points j / 511, linear between them."""
    j = np.clip(np.floor(t * 511).astype(np.int64), 0, 510)
    x0, x1 = j / 511.0, (j + 1) / 511.0
    y0, y1 = x0 ** e, x1 ** e
    return y0 + (t - x0) * (y1 - y0) / (x1 - x0)


def source(path, args):
    """The back end's 48-bit source lines (blue, green, red) from IN, through the raw side
    with --cfa."""
    w, h = int(args["--width"]), int(args["--height"])
    if "--cfa" in args:
        left, top, right, bottom = [int(v) for v in args.get("--border", "0,0,0,0").split(",")]
        mosaic = np.fromfile(path, dtype="<u2").reshape(h + top + bottom, w + left + right)
        return raw_side(mosaic.astype(np.int64), args)
    return np.fromfile(path, dtype="<u2").reshape(h, w, 3).astype(np.int64)


def back_end(src, args):
    """What the back end makes of the source (blue, green, red) at --out-bits: two
    candidates, an entry within 1e-9 of a half rounded down in the first and up in the second."""
    p = float(args["--max"])
    bits = int(args["--out-bits"])
    m = np.array([float(v) for v in args["--matrix"].split(",")]).reshape(3, 3)
    e = float(args["--exponent"])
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
    y = fast_power(t, e) if abs(e - 1.0) > 1e-10 else t
    if e <= 1.0:
        y = np.minimum(y, 16 * t)
    else:
        y = np.maximum(y, t / 16)
    # An entry within 1e-9 of a half may round either way: the chain's curve and the model
    # reach it by different floating-point steps.
    y = y * p
    if "--after-curves" in args:
        # Rows x, blue, green, red: the per-channel curves after the power, sampled densely
        # enough on 0 .. P to be read linearly between the rows.
        curves = np.loadtxt(args["--after-curves"], ndmin=2)
        y = np.stack([np.interp(y[..., c], curves[:, 0], curves[:, 1 + c]) for c in range(3)], axis=-1)
    pi = int(p)
    wants = []
    for tie in (-1e-9, 1e-9):
        entry = np.clip(np.floor(y + 0.5 + tie), 0, 65535).astype(np.int64)
        if bits == 8:
            wants.append(((pi - 1) // 2 + entry * 255) // pi)
        else:
            wants.append(np.minimum(entry * 65535 // pi, 65535))
    return wants


def check(argv):
    """One comparison: argv is IN OUT and the options. True when within the tolerance."""
    a = argv[2:]
    args = dict(zip(a[0::2], a[1::2]))
    w, h = int(args["--width"]), int(args["--height"])
    bits = int(args["--out-bits"])
    wants = back_end(source(argv[0], args), args)
    if bits == 8:
        got = np.fromfile(argv[1], dtype=np.uint8).reshape(h, w, 4)[:, :, :3].astype(np.float64)
        tol = 1.0
    else:
        got = np.fromfile(argv[1], dtype="<u2").reshape(h, w, 4)[:, :, :3].astype(np.float64)
        tol = 65535.0 / 4096.0
    d = np.minimum(np.abs(got - wants[0]), np.abs(got - wants[1]))
    print("worst %.4f" % d.max())
    return d.max() <= tol


def main():
    # Several comparisons in one run (numpy's start costs more than a small image's model):
    # their argument lists joined by --then; the status is 1 when any of them is off.
    runs, run = [], []
    for arg in sys.argv[1:]:
        if arg == "--then":
            runs.append(run)
            run = []
        else:
            run.append(arg)
    runs.append(run)
    failed = 0
    for run in runs:
        if not check(run):
            print("off: " + " ".join(run))
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
