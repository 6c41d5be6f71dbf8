"""Model of the second pass and the back end of the square-grid conversion, for S452SPassesTest.

Each line of the jobs file: "W H STAGE STRENGTH LEFT TOP RIGHT BOTTOM IN OUT STATS".
IN: the source's W x H dual-sample develop pixels (18 bytes: B, G, R, N, C, V, S, H, V2, U, D,
the 16-bit V and F), rows top to bottom, source rectangle (0, 0, W, H). STAGE is "second"
(output 18 bytes a pixel) or "backend" (14 bytes, at STRENGTH). OUT receives the pixels of the
rectangle (LEFT, TOP, RIGHT, BOTTOM), rows top to bottom; STATS one line "name count" for
each rule a pixel took.

Positions outside the source read, outwards from each edge, alternately the second and the
first column (row).
"""
import collections
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cromanr_model import clamp16, fill, tdiv  # noqa: E402
from s452s_model import DEV, DEVSR, write_stats  # noqa: E402

stats = collections.Counter()


def second(src, x, y):
    h, w = src.shape

    def v(dx, dy):
        return int(src[fill(y + dy, h), fill(x + dx, w)]["V3"])

    out = src[y, x].copy()
    v0 = int(out["V3"])
    if v0 == 256:
        stats["neutral"] += 1
        return out
    around = [v(-1, -1), v(1, -1), v(-1, 1), v(1, 1), v(0, -2), v(-2, 0), v(2, 0), v(0, 2)]
    lo = min(around + [256])
    hi = max(around + [256])
    held = min(max(v0, lo), hi)
    stats["held low" if held > v0 else ("held high" if held < v0 else "inside")] += 1
    out["V3"] = held
    return out


def backend(src, x, y, strength):
    h, w = src.shape
    p = src[y, x]
    out = np.zeros((), dtype=DEV)
    for name in DEV.names:
        out[name] = p[name]
    if strength < 1:
        stats["strength 0"] += 1
        return out
    v0 = int(p["V3"])
    if v0 == 256:
        stats["neutral"] += 1
        return out
    t = abs(int(p["V"]) - 128) + abs(int(p["S"]) - 128) + int(p["C"]) // 2
    if t <= 0:
        stats["no direction"] += 1
        return out
    wgt = min(t * strength // 128, 256)
    diag = [int(src[fill(y + dy, h), fill(x + dx, w)]["V3"]) for dx, dy in ((-1, -1), (1, -1), (-1, 1), (1, 1))]
    others = [v for v in diag if v != 256]
    if not others:
        stats["neutral diagonals"] += 1
        return out
    n = len(others)
    total = sum(others) + v0
    gain = tdiv((n + 1) * v0 * 256, total) if total > 0 else v0
    stats["scaled"] += 1
    for ch in ("B", "G", "R"):
        x0 = int(p[ch])
        value = (gain * x0 // 256 * wgt + x0 * (256 - wgt)) // 256
        if value > 65535:
            stats["held at 65535"] += 1
        out[ch] = clamp16(value)
    return out


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        w, h = int(f[0]), int(f[1])
        stage = f[2]
        strength, left, top, right, bottom = (int(v) for v in f[3:8])
        src = np.fromfile(f[8], dtype=DEVSR).reshape(h, w)
        stats.clear()
        out = np.zeros((bottom - top, right - left), dtype=DEVSR if stage == "second" else DEV)
        for y in range(top, bottom):
            for x in range(left, right):
                out[y - top, x - left] = second(src, x, y) if stage == "second" else backend(src, x, y, strength)
        out.tofile(f[9])
        write_stats(f[10], stats)


if __name__ == "__main__":
    main()
