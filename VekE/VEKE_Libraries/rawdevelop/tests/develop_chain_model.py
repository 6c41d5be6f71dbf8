#!/usr/bin/env python3
"""A numpy model of the first develop chain, and a comparison of two 16-bit RGB TIFF files.

    develop_chain_model.py model --out X.tif --width W --height H [--cfa 0,1,1,2] [--seed 1]
                                 [--gain-r 1] [--gain-b 1] [--datetime-of Y.tif]
    develop_chain_model.py compare A.tif B.tif

model: the mosaic of tools/fixtures/make_dng.py (12 bits, white 4095) through
  - the tone tables: entry i of a channel with gain g is floor(i / 4095 x g x 4095 + 1e-10),
    at most 65535; the channel's maximum becomes trunc(g x 4095);
  - the bilinear demosaic: edge sums and diagonal sums shifted right by 2, pairs by 1, the
    mosaic widened by one column and row on each side keeping the colour parity (the
    second outermost column or row);
  - the back end to 16 bits: v x 65535 // maximum, at most 65535;
and writes an uncompressed 16-bit RGB TIFF, one strip per row, top-left orientation, 72 pixels an inch, with the DateTime of Y.tif when given (the one
value a writer takes from the clock).

compare: both files' interior pixels (the outermost column and row left out), brought to
12 bits (x 4095 / 65535), agree within 1; prints the worst difference; exit status 1 if not.
"""

import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "tools", "fixtures"))
import make_dng  # noqa: E402


def tone_table(gain, maximum=4095, offset=0.0):
    """The tone table of a channel with this maximum: 0 up to the offset (a fraction of the
    maximum), then (i / maximum - offset) x gain on the same scale; and the channel's new
    maximum, trunc((1 - offset) x gain x maximum)."""
    i = np.arange(maximum + 1, dtype=np.float64)
    t = np.floor(np.maximum(i / maximum - offset, 0.0) * gain * maximum + 1e-10)
    return np.clip(t, 0, 65535).astype(np.int64), int(np.clip(np.trunc((1.0 - offset) * gain * maximum), 0, 65535))


def bilinear(toned, colour):
    """The bilinear demosaic of a mosaic whose 2 x 2 colours (0 red, 1 green, 2 blue) are
    `colour` (a 2 x 2 array): red, green and blue planes."""
    height, width = toned.shape
    sites = np.tile(colour, (height // 2 + 1, width // 2 + 1))[:height, :width]
    p = np.pad(toned, 1, mode="reflect")
    own = p[1:-1, 1:-1]
    up, down = p[:-2, 1:-1], p[2:, 1:-1]
    left, right = p[1:-1, :-2], p[1:-1, 2:]
    diag = p[:-2, :-2] + p[:-2, 2:] + p[2:, :-2] + p[2:, 2:]
    edge = up + down + left + right
    vert = (up + down) >> 1
    horiz = (left + right) >> 1
    red_row = np.array([[0 in colour[y % 2]] * width for y in range(height)])
    r = np.zeros_like(own)
    g = np.zeros_like(own)
    b = np.zeros_like(own)
    red, blue = sites == 0, sites == 2
    green_r, green_b = (sites == 1) & red_row, (sites == 1) & ~red_row
    r[red], g[red], b[red] = own[red], (edge >> 2)[red], (diag >> 2)[red]
    r[blue], g[blue], b[blue] = (diag >> 2)[blue], (edge >> 2)[blue], own[blue]
    r[green_r], g[green_r], b[green_r] = horiz[green_r], own[green_r], vert[green_r]
    r[green_b], g[green_b], b[green_b] = vert[green_b], own[green_b], horiz[green_b]
    return r, g, b


def model(width, height, cfa, seed, gain_r, gain_b):
    mosaic = np.array([[make_dng.sample(x, y, 0, 12, seed) for x in range(width)] for y in range(height)],
                      dtype=np.int64)
    colour = np.array(cfa, dtype=np.int64).reshape(2, 2)
    sites = np.tile(colour, (height // 2 + 1, width // 2 + 1))[:height, :width]
    tables = {}
    maxima = {}
    for c, g in ((0, gain_r), (1, 1.0), (2, gain_b)):
        tables[c], maxima[c] = tone_table(g)
    toned = np.zeros_like(mosaic)
    for c in range(3):
        toned[sites == c] = tables[c][mosaic[sites == c]]
    r, g, b = bilinear(toned, colour)
    out = []
    for plane, c in ((r, 0), (g, 1), (b, 2)):
        m = maxima[c]
        out.append(np.minimum(plane * 65535 // m, 65535) if m != 65535 else np.minimum(plane, 65535))
    return np.stack(out, axis=-1).astype(np.uint16)


def write_tiff(path, rgb, datetime=None):
    height, width, _ = rgb.shape
    row = width * 6
    tags = [(256, 4, [width]), (257, 4, [height]), (258, 3, [16, 16, 16]), (259, 3, [1]), (262, 3, [2]),
            (273, 4, None), (274, 3, [1]), (277, 3, [3]), (278, 4, [1]), (279, 4, [row] * height),
            (282, 5, [72, 1]), (283, 5, [72, 1]), (284, 3, [1]), (296, 3, [2])]
    if datetime is not None:
        tags.append((306, 2, list(datetime)))
    ifd_at = 8
    ifd_size = 2 + 12 * len(tags) + 4
    extra_at = ifd_at + ifd_size
    extras = b""
    entries = b""
    strips_at = extra_at + 6 + 8 * height + 16  # bits, offsets, counts, resolutions
    if datetime is not None and len(datetime) > 4:
        strips_at += (len(datetime) + 1) & ~1
    for tag, typ, vals in tags:
        if tag == 273:
            vals = [strips_at + y * row for y in range(height)]
        fmt = {2: "B", 3: "H"}.get(typ, "I")
        data = b"".join(struct.pack("<" + fmt, v) for v in vals)
        if len(data) > 4 and len(data) % 2:
            data += b"\0"  # values start on word boundaries
        if len(data) <= 4:
            entries += struct.pack("<HHI", tag, typ, len(vals)) + data.ljust(4, b"\0")
        else:
            count = len(vals) // 2 if typ == 5 else len(vals)
            entries += struct.pack("<HHII", tag, typ, count, extra_at + len(extras))
            extras += data
    assert extra_at + len(extras) == strips_at
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(tags)) + entries + b"\0\0\0\0")
        f.write(extras)
        f.write(rgb.astype("<u2").tobytes())


def tiff_tags(data):
    e = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack_from(e + "I", data, 4)
    (n,) = struct.unpack_from(e + "H", data, ifd)
    t = {}
    for k in range(n):
        tag, typ, count = struct.unpack_from(e + "HHI", data, ifd + 2 + 12 * k)
        size = {3: 2, 4: 4, 5: 8}.get(typ, 1)
        at = ifd + 2 + 12 * k + 8
        if size * count > 4:
            (at,) = struct.unpack_from(e + "I", data, at)
        t[tag] = data[at:at + size * count] if typ in (1, 2, 7) else \
            struct.unpack_from(e + {3: "H", 4: "I", 5: "II"}.get(typ, "B") * count, data, at)
    return e, t


def read_tiff(path):
    data = open(path, "rb").read()
    e, t = tiff_tags(data)
    width, height = t[256][0], t[257][0]
    assert t[258][0] == 16 and t[277][0] == 3 and t.get(259, (1,))[0] == 1, path
    pixels = b"".join(data[o:o + c] for o, c in zip(t[273], t[279]))
    return np.frombuffer(pixels, dtype=e + "u2", count=width * height * 3).reshape(height, width, 3)


def main():
    if sys.argv[1] == "compare":
        a, b = read_tiff(sys.argv[2]), read_tiff(sys.argv[3])
        if a.shape != b.shape:
            print("sizes differ:", a.shape, b.shape)
            return 1
        d = np.abs(a[1:-1, 1:-1].astype(np.float64) - b[1:-1, 1:-1]) * 4095.0 / 65535.0
        print("worst %.4f" % d.max())
        return 0 if d.max() <= 1.0 else 1
    args = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    rgb = model(int(args["--width"]), int(args["--height"]), [int(v) for v in args.get("--cfa", "0,1,1,2").split(",")],
                int(args.get("--seed", "1")), float(args.get("--gain-r", "1")), float(args.get("--gain-b", "1")))
    datetime = None
    if "--datetime-of" in args:
        datetime = tiff_tags(open(args["--datetime-of"], "rb").read())[1].get(306)
    write_tiff(args["--out"], rgb, datetime)
    return 0


if __name__ == "__main__":
    sys.exit(main())
