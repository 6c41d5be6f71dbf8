"""numpy model of a 3 x 3 mean run over a rectangle of a 32-bit image, for the C++ tests.

  runner_model.py W H LEFT TOP RIGHT BOTTOM IN OUT

IN holds W x H pixels of four bytes (blue, green, red, alpha), row after row. The source is
the target widened by the kernel's area (-1, -1, 2, 2; right and bottom
exclusive), cut to the image; the filter's lines outside
the source repeat its edge lines and columns. Pixels inside the target get the floor of the
mean of their 3 x 3 neighbourhood, every other pixel keeps its value. OUT gets the result in
the form of IN.
"""
import sys

import numpy as np


def main():
    w, h, left, top, right, bottom = (int(v) for v in sys.argv[1:7])
    image = np.fromfile(sys.argv[7], dtype=np.uint8).reshape(h, w, 4).astype(np.int64)
    sl, st = max(left - 1, 0), max(top - 1, 0)
    sr, sb = min(right + 2, w), min(bottom + 2, h)
    source = np.pad(image[st:sb, sl:sr], ((1, 1), (1, 1), (0, 0)), mode="edge")
    total = np.zeros_like(image[st:sb, sl:sr])
    for dy in range(3):
        for dx in range(3):
            total += source[dy:dy + sb - st, dx:dx + sr - sl]
    out = image.copy()
    out[top:bottom, left:right] = (total // 9)[top - st:bottom - st, left - sl:right - sl]
    out.astype(np.uint8).tofile(sys.argv[8])


if __name__ == "__main__":
    main()
