"""Model of the Bayer-to-RGB view stage.

  bayer2rgb_model.py <samples> <image left> <image top> <width> <height> <cases> <output>

samples: the image's 16-bit samples (little-endian), width x height, row by row, whose first
sample is at (image left, image top). cases: one read a line, "address left top right bottom"
(image coordinates inside the image). Writes, case after case, the read's pixels as 16-bit
B, G, R, A (little-endian): the sample in the channel of its site (red where
((x & 1) | (y & 1) << 1) ^ address is 0, blue where it is 3, green otherwise), the other two
0, alpha 65535; an address outside 0 .. 3 gives black, opaque pixels.
"""
import sys

import numpy as np


def main():
    left, top, width, height = (int(v) for v in sys.argv[2:6])
    samples = np.fromfile(sys.argv[1], dtype="<u2").reshape(height, width)
    out = []
    for line in open(sys.argv[6]):
        if not line.strip():
            continue
        c, l, t, r, b = (int(v) for v in line.split())
        ys, xs = np.mgrid[t:b, l:r]
        s = samples[t - top:b - top, l - left:r - left]
        px = np.zeros((b - t, r - l, 4), dtype="<u2")
        px[..., 3] = 65535
        if 0 <= c <= 3:
            a = ((xs & 1) | ((ys & 1) << 1)) ^ c
            px[..., 2] = np.where(a == 0, s, 0)
            px[..., 1] = np.where((a == 1) | (a == 2), s, 0)
            px[..., 0] = np.where(a == 3, s, 0)
        out.append(px.tobytes())
    with open(sys.argv[7], "wb") as f:
        f.write(b"".join(out))


if __name__ == "__main__":
    main()
