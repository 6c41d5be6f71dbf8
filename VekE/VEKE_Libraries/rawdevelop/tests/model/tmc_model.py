"""The vertical TMC correction of a Bayer mosaic, for TMCTest.

Each line of the jobs file: "width height phase fact factGb in out"; in holds height lines of
width unsigned 16-bit samples, out receives the corrected mosaic. Python integers, so the
products and their difference are exact whatever the factors.
"""
import sys

import numpy as np


def correct(img, phase, fact, fact_gb):
    h, w = img.shape
    # Beyond the image the window repeats the second outermost row or column, which keeps
    # each filled sample's colour.
    pad = np.pad(img.astype(object), 1, mode="reflect") if h > 1 and w > 1 else None
    out = img.astype(np.int64)
    if phase < 0 or phase > 3:
        return out
    for y in range(h):
        a = phase ^ ((y & 1) << 1)
        first = 1 if a in (0, 3) else 0
        red_line = a <= 1
        h_fact, v_fact = (fact_gb, fact) if red_line else (fact, fact_gb)
        for x in range(first, w, 2):
            c = int(pad[y + 1, x + 1])
            p = int(pad[y, x])
            hs = int(pad[y + 1, x]) + int(pad[y + 1, x + 2])
            vs = int(pad[y, x + 1]) + int(pad[y + 2, x + 1])
            if c > 4063 or p > 4063 or hs > 8126 or vs > 8126:
                out[y, x] = (c + p) >> 1
                continue
            t = hs * h_fact - vs * v_fact
            q = abs(t) // 16384 * (1 if t >= 0 else -1)
            out[y, x] = min(max(c + q, 0), 65535)
    return out


def main():
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        w, h, phase, fact, fact_gb, src, dst = line.split()
        w, h, phase, fact, fact_gb = int(w), int(h), int(phase), int(fact), int(fact_gb)
        img = np.fromfile(src, dtype="<u2").reshape(h, w)
        correct(img, phase, fact, fact_gb).astype("<u2").tofile(dst)


if __name__ == "__main__":
    main()
