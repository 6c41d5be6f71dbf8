"""A line grid bent by the inverse of the distortion stage's mapping, for DistortionStageTest.

Arguments: W H STRENGTH CURVE GRID SIGMA OUT BEND
The mapping is the double rule of distortion_stage_model.py at zoom type 0 without rotation or
keystone. Every source pixel is taken back to where the stage will put it (the inverse of
dst2src, by fixed-point steps); there the blue channel holds dark vertical lines at x = k GRID
and the red channel dark horizontal lines at y = k GRID, each a Gaussian of SIGMA pixels
across, on a light ground; green stays light. OUT receives the 16-bit B, G, R pixels, BEND
(text) the largest distance in pixels between a source pixel and its output position.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../rawdevelop/tests/model"))
from distortion_model import DoubleModel  # noqa: E402

LIGHT, DEPTH = 50000.0, 40000.0


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    strength = float(sys.argv[3])
    curve = [tuple(map(float, l.split())) for l in open(sys.argv[4]) if l.strip()]
    grid, sigma = float(sys.argv[5]), float(sys.argv[6])
    model = DoubleModel((float(w * w + h * h), (w / 2, h / 2), strength, 1.0, 0.0, (0.0, 0.0), curve, None))
    out = np.zeros((h, w, 3), dtype=np.float64)
    bend = 0.0
    for y in range(h):
        for x in range(w):
            s = np.array([x, y], dtype=float)
            d = s.copy()
            for _ in range(100):
                step = s - model.dst2src(d)
                d = d + step
                if abs(step[0]) < 1e-12 and abs(step[1]) < 1e-12:
                    break
            bend = max(bend, float(np.hypot(*(d - s))))

            def line(v):
                r = v - grid * round(v / grid)
                return LIGHT - DEPTH * math.exp(-r * r / (2 * sigma * sigma))

            out[y, x] = (line(d[0]), LIGHT, line(d[1]))
    np.rint(out).astype("<u2").tofile(sys.argv[7])
    with open(sys.argv[8], "w") as f:
        f.write("%.6f\n" % bend)


if __name__ == "__main__":
    main()
