#!/usr/bin/env python3
"""PSD files of one picture made by ImageMagick, with the 8-bit blue, green, red, alpha
(or 16-bit, little-endian) pixels a reader must deliver, from ImageMagick's own read (for
files with alpha: the pixels it wrote, as its reader mattes such a composite) or, for CMYK,
a numpy model of the conversion (Photoshop stores CMYK inverted: 255 is no ink;
blue = max(0, y + k - 255) and so on with the stored values).

Usage: psd_input_fixtures.py OUT_DIR
Writes OUT_DIR/manifest.txt, one line per file: "<name> <depth> <expected>" where expected
is the file of the pixels (or "none" when every line must fail with -2), and the files.
Also hand-made files: noresources.psd (no image-resource section, 8-bit grey) and
withresources.psd (the same with one resource), each 3 x 2.
"""
import os
import struct
import subprocess
import sys

import numpy as np

W, H = 29, 11


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def im_read(path, out_dir, spec, depth, channels):
    tmp = os.path.join(out_dir, "tmp.raw")
    run("convert", path + ("[0]" if path.endswith(".psd") else ""), "-alpha", "off", "-depth", str(depth), "-endian", "LSB", spec + ":" + tmp)
    dtype = np.uint8 if depth == 8 else "<u2"
    return np.fromfile(tmp, dtype=dtype).reshape(H, W, channels)


def bgra(rgb, alpha):
    out = np.empty((H, W, 4), dtype=rgb.dtype)
    out[..., 0], out[..., 1], out[..., 2], out[..., 3] = rgb[..., 2], rgb[..., 1], rgb[..., 0], alpha
    return out


def handmade(path, with_resource):
    data = bytes(range(1, 7))
    resources = b""
    if with_resource:
        resources = b"8BIM" + struct.pack(">H", 0x0408) + b"\0\0" + struct.pack(">I", 4) + b"\0\0\0\1"
    out = b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", 1, 2, 3, 8, 1)
    out += struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources + struct.pack(">I", 0)
    out += struct.pack(">H", 0) + data
    with open(path, "wb") as f:
        f.write(out)


def main():
    out_dir = sys.argv[1]
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:H, 0:W]
    pic = np.stack([x * 65535 // (W - 1), y * 65535 // (H - 1), (x * 2311 + y * 977) % 65536], axis=-1)
    pic = np.clip(pic + rng.integers(-500, 500, size=pic.shape), 0, 65535).astype(">u2")
    src = os.path.join(out_dir, "src.ppm")
    with open(src, "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (W, H) + pic.tobytes())
    alpha = ["-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"]
    manifest = []
    cases = [
        ("rgb8", ["-depth", "8"], 8, "rgb"),
        ("rgba8", ["-depth", "8"] + alpha, 8, "rgb"),
        ("grey8", ["-colorspace", "gray", "-depth", "8"], 8, "gray"),
        ("greyalpha8", ["-colorspace", "gray", "-depth", "8"] + alpha, 8, "gray"),
        ("cmyk8", ["-colorspace", "cmyk", "-depth", "8"], 8, "cmyk"),
        ("rgb16", ["-depth", "16"], 16, "rgb"),
        ("grey16", ["-colorspace", "gray", "-depth", "16"], 16, "none"),
    ]
    for name, opts, depth, kind in cases:
        for comp in ("None", "RLE"):
            out = "%s_%s" % (name, comp.lower())
            path = os.path.join(out_dir, out + ".psd")
            run("convert", src, *opts, "-compress", comp, path)
            expected = out + ".expected"
            if kind == "none":
                expected = "none"
            elif kind == "rgb" and "a8" in name:
                # ImageMagick's own reader mattes a composite that has alpha; the colour
                # channels the file keeps are the 8-bit pixels it wrote.
                a = im_read(src, out_dir, "rgb", 8, 3)
                bgra(a, 255).tofile(os.path.join(out_dir, expected))
            elif kind == "rgb":
                a = im_read(path, out_dir, "rgb", depth, 3)
                bgra(a, 255 if depth == 8 else 65535).astype(a.dtype.newbyteorder("<")).tofile(
                    os.path.join(out_dir, expected))
            elif kind == "gray":
                g = im_read(path, out_dir, "gray", 8, 1)
                bgra(np.repeat(g, 3, axis=2), 255).tofile(os.path.join(out_dir, expected))
            else:
                cmyk = im_read(path, out_dir, "cmyk", 8, 4).astype(np.int32)
                stored = 255 - cmyk  # as Photoshop keeps them
                c, m, yy, k = (stored[..., i] for i in range(4))
                rgb = np.stack([np.maximum(0, c + k - 255), np.maximum(0, m + k - 255),
                                np.maximum(0, yy + k - 255)], axis=-1).astype(np.uint8)
                bgra(rgb, 255).tofile(os.path.join(out_dir, expected))
            manifest.append("%s %d %s" % (out, depth, expected))
    handmade(os.path.join(out_dir, "noresources.psd"), False)
    handmade(os.path.join(out_dir, "withresources.psd"), True)
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
