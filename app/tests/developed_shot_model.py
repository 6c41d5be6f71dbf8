#!/usr/bin/env python3
"""A saved raw shot developed by the maker's library, against the numpy model of its chain.

    developed_shot_model.py MOSAIC (--ppm X.ppm --psnr DB | --tiff X.tif --lsb N | --end E --lsb N)
                            --margin M [--tone-file T]  (and the arguments of
                            back_end_model.py with --cfa, --out-bits 8 implied)

MOSAIC: the raw mosaic the chain's input gave (16-bit little-endian samples); T: a file
holding the --tone points (a curve too long for a command line). The model is
back_end_model.py's raw side and back end (8 bits, blue, green, red), turned to red, green,
blue. The developed file is an 8-bit RGB image: a binary PPM (as djpeg writes a JPEG file) or
an uncompressed, chunky 8-bit RGB TIFF, or the chain's end itself (E: blue, green, red,
alpha bytes). Only the interior counts: M pixels at every side are
left out. --psnr: the peak signal-to-noise ratio against the model is at least DB; --lsb: no
sample is more than N from the model (either rounding of a tie). Prints the figures; exit
status 1 when the file falls short, 2 when it cannot be read.
"""

import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "VekE", "VEKE_Libraries",
                                "graph", "tests"))
import back_end_model  # noqa: E402
from composite_model import read_ppm  # noqa: E402


def read_tiff(path):
    data = open(path, "rb").read()
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if order is None or struct.unpack(order + "H", data[2:4])[0] != 42:
        raise ValueError("not a TIFF file")
    ifd = struct.unpack(order + "I", data[4:8])[0]
    count = struct.unpack(order + "H", data[ifd:ifd + 2])[0]
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack(order + "HHI4s", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        size = {1: 1, 3: 2, 4: 4}.get(kind)
        if size is None:
            continue
        fmt = order + {1: "B", 3: "H", 4: "I"}[kind] * n
        raw = value if n * size <= 4 else data[struct.unpack(order + "I", value)[0]:][:n * size]
        tags[tag] = struct.unpack(fmt, raw[:n * size])
    w, h = tags[256][0], tags[257][0]
    if tags.get(259, (1,))[0] != 1 or tags.get(284, (1,))[0] != 1 or tags[277][0] != 3 or \
            any(b != 8 for b in tags[258]):
        raise ValueError("not an uncompressed chunky 8-bit RGB TIFF")
    pixels = b"".join(data[o:o + n] for o, n in zip(tags[273], tags[279]))
    return np.frombuffer(pixels, dtype=np.uint8, count=w * h * 3).reshape(h, w, 3)


def main():
    a = sys.argv[2:]
    args = dict(zip(a[0::2], a[1::2]))
    args["--out-bits"] = "8"
    if "--tone-file" in args:
        args["--tone"] = open(args.pop("--tone-file")).read().strip()
    margin = int(args["--margin"])
    try:
        if "--end" in args:
            w, h = int(args["--width"]), int(args["--height"])
            got = np.fromfile(args["--end"], dtype=np.uint8).reshape(h, w, 4)[:, :, 2::-1]
        else:
            got = read_ppm(args["--ppm"]) if "--ppm" in args else read_tiff(args["--tiff"])
    except (OSError, ValueError, KeyError, IndexError, struct.error) as e:
        print("cannot read the developed file: %s" % e)
        return 2
    wants = [w[:, :, ::-1].astype(np.float64) for w in back_end_model.back_end(
        back_end_model.source(sys.argv[1], args), args)]
    if got.shape != wants[0].shape:
        print("size %s, the model's %s" % (got.shape, wants[0].shape))
        return 1
    inner = (slice(margin, -margin), slice(margin, -margin))
    got = got.astype(np.float64)[inner]
    wants = [w[inner] for w in wants]
    if "--psnr" in args:
        mse = np.mean((got - wants[0]) ** 2)
        psnr = float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
        print("PSNR %.2f dB (at least %s)" % (psnr, args["--psnr"]))
        return 0 if psnr >= float(args["--psnr"]) else 1
    worst = np.minimum(np.abs(got - wants[0]), np.abs(got - wants[1])).max()
    print("worst %.0f (at most %s)" % (worst, args["--lsb"]))
    return 0 if worst <= float(args["--lsb"]) else 1


if __name__ == "__main__":
    sys.exit(main())
