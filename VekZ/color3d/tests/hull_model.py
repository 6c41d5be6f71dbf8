#!/usr/bin/python3
"""Independent judges of the tetrahedral transform's tests.

hull_model.py hull IN OUT
    IN: point sets, each as lines "x y z", sets apart by an empty line. OUT: per set, the
    line "V" and the hull's volume (scipy ConvexHull, qhull), then one line per facet: its
    three point indices in ascending order, lines sorted.
hull_model.py affine IN OUT
    IN: the first line the nine elements of A (row-major), the second b, then lines "x y z".
    OUT: one line per point with A x + b (numpy), "%.17g".
"""
import sys

import numpy as np


def hull(src, dst):
    from scipy.spatial import ConvexHull
    with open(src) as f:
        blocks = [b for b in f.read().split("\n\n") if b.strip()]
    with open(dst, "w") as f:
        for block in blocks:
            pts = np.array([[float(v) for v in line.split()] for line in block.split("\n") if line.strip()])
            h = ConvexHull(pts)
            facets = sorted(tuple(sorted(int(i) for i in s)) for s in h.simplices)
            f.write("V %.17g\n" % h.volume)
            for a, b, c in facets:
                f.write("%d %d %d\n" % (a, b, c))


def affine(src, dst):
    with open(src) as f:
        lines = f.read().split("\n")
    a = np.array([float(v) for v in lines[0].split()]).reshape(3, 3)
    b = np.array([float(v) for v in lines[1].split()])
    pts = np.array([[float(v) for v in line.split()] for line in lines[2:] if line.strip()])
    out = pts @ a.T + b
    np.savetxt(dst, out, fmt="%.17g")


if __name__ == "__main__":
    {"hull": hull, "affine": affine}[sys.argv[1]](sys.argv[2], sys.argv[3])
