#!/usr/bin/env python3
"""An independent numpy model of one DNG colour calibration.

Reads lines of: illuminant-x illuminant-y, then 27 numbers (ColorMatrix, CameraCalibration,
AnalogBalance, each row by row in the DNG orientation: rows are camera channels). Prints for
each: red gain, blue gain and the nine values of the camera-to-sRGB-primaries matrix in the
library's blue-green-red order, row by row.
"""
import sys

import numpy as np

SRGB = [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)]


def xyz_of(x, y):
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def rgb_to_xyz(prims, white):
    p = np.array([xyz_of(x, y) for x, y in prims]).T
    s = np.linalg.solve(p, xyz_of(*white))
    return p * s


for line in sys.stdin:
    v = [float(t) for t in line.split()]
    if not v:
        continue
    white = (v[0], v[1])
    cm = np.array(v[2:11]).reshape(3, 3)
    cc = np.array(v[11:20]).reshape(3, 3)
    ab = np.array(v[20:29]).reshape(3, 3)
    m = ab @ cc @ cm
    n = m @ xyz_of(*white)
    c = np.linalg.inv(m)
    cam = []
    for i in range(3):
        col = c[:, i]
        s = col.sum()
        cam.append((1 / 3, 1 / 3) if abs(s) <= 1e-10 else (col[0] / s, col[1] / s))
    r = np.linalg.inv(rgb_to_xyz(SRGB, white)) @ rgb_to_xyz(cam, white)
    out = r[::-1, ::-1]
    print(" ".join("%.17g" % x for x in [n[1] / n[0], n[1] / n[2]] + list(out.reshape(9))))
