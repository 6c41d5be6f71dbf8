#!/usr/bin/env python3
"""A model of the bulb-timer composite, written from its description, for the tests.

Usage: composite_model.py METHOD OUT.ppm SHOT...
Each SHOT is "PATH:X:Y" (a binary PPM and a whole-pixel shift, y upwards) or "-" for a shot
whose file could not be read. The first shot is the base and is not shifted. Components are
premultiplied floats in [0, 1]: the base is copied at fraction f, every later shot added at f
and clamped at 1 (f = 1 for method 1, 1/N for method 2), uncovered parts add 0; the canvas
over black is written as an 8-bit PPM (round to nearest).
"""
import sys

import numpy as np


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and int(fields[3]) == 255
    w, h = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], dtype=np.uint8)
    return pixels.reshape(h, w, 3)


def main():
    method = int(sys.argv[1])
    out = sys.argv[2]
    shots = sys.argv[3:]
    n = np.float32(len(shots))
    f = np.float32(1.0) if method == 1 else np.float32(1.0) / n
    base = read_ppm(shots[0].split(":")[0])
    h, w, _ = base.shape
    # Rows counted from the bottom edge, so that a shift of +y moves a shot upwards.
    canvas = np.zeros((h, w, 4), dtype=np.float32)
    canvas[:, :, :3] = f * (np.flipud(base).astype(np.float32) / np.float32(255))
    canvas[:, :, 3] = f
    for shot in shots[1:]:
        if shot == "-":
            continue
        path, sx, sy = shot.split(":")
        sx, sy = int(sx), int(sy)
        img = np.flipud(read_ppm(path)).astype(np.float32) / np.float32(255)
        ih, iw, _ = img.shape
        layer = np.zeros((h, w, 4), dtype=np.float32)
        for y in range(ih):
            ty = y + sy
            if ty < 0 or ty >= h:
                continue
            x0, x1 = max(0, sx), min(w, iw + sx)
            if x0 >= x1:
                continue
            layer[ty, x0:x1, :3] = img[y, x0 - sx:x1 - sx]
            layer[ty, x0:x1, 3] = 1
        canvas = np.minimum(np.float32(1), canvas + f * layer)
    rgb = np.flipud(np.clip(canvas[:, :, :3], 0, 1))
    rgb8 = np.floor(rgb * 255 + 0.5).astype(np.uint8)
    with open(out, "wb") as f_out:
        f_out.write(b"P6\n%d %d\n255\n" % (w, h))
        f_out.write(rgb8.tobytes())


if __name__ == "__main__":
    main()
