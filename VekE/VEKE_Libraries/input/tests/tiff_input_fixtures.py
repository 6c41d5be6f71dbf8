#!/usr/bin/env python3
"""TIFF files of one gradient-and-noise picture, made by ImageMagick and tiffcp, with what a
reader must deliver for them, modelled in numpy from ImageMagick's own decode.

Usage: tiff_input_fixtures.py OUT_DIR
Writes OUT_DIR/manifest.txt, one line per file: "<name> <kind>", kind one of rgb8, rgb16,
grey, bilevel (read) or refused (a layout the reader refuses). For each read file:
  <name>.tif  the file
  <name>.e32  8-bit blue, green, red, alpha per pixel (format 32; 16-bit files: high bytes)
  <name>.e64  16-bit blue, green, red, alpha, little-endian (16-bit files only)
  <name>.p2, <name>.p3  format 32 at pyramid factors 2 and 3 (RGB files only): every P-th
              pixel of every P-th row, (H // P) x (W // P) pixels
"""
import os
import subprocess
import sys

import numpy as np

W, H = 67, 23


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def picture16():
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:H, 0:W]
    r = x * 65535 // (W - 1)
    g = y * 65535 // (H - 1)
    b = (x * 977 + y * 3541) % 65536
    img = np.stack([r, g, b], axis=-1).astype(np.int64)
    img += rng.integers(-900, 900, size=img.shape)
    return np.clip(img, 0, 65535).astype(np.uint16)


def decode_all(paths, out_dir):
    """ImageMagick's decode of every file as 8-bit and 16-bit RGB arrays of H x W x 3, by one
    convert run (its raw output holds the pictures one after another). One decode at 16 bits:
    ImageMagick widens a sample of 8 bits or fewer to 16 bits by 257 times its 8-bit value,
    so for those files the 8-bit decode is the 16-bit one divided by 257 (the 8-bit decode of
    16-bit files is not used)."""
    a16 = os.path.join(out_dir, "tmp.rgb16")
    run("convert", *paths, "-depth", "16", "-endian", "LSB", "rgb:" + a16)
    all16 = np.fromfile(a16, dtype="<u2").reshape(len(paths), H, W, 3)
    return [((e16 // 257).astype(np.uint8), e16) for e16 in all16]


def bgra(rgb, alpha):
    out = np.empty(rgb.shape[:2] + (4,), dtype=rgb.dtype)
    out[..., 0] = rgb[..., 2]
    out[..., 1] = rgb[..., 1]
    out[..., 2] = rgb[..., 0]
    out[..., 3] = alpha
    return out


def main():
    out_dir = sys.argv[1]
    manifest = []
    src = os.path.join(out_dir, "src.ppm")
    pic = picture16()
    with open(src, "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (W, H))
        f.write(pic.astype(">u2").tobytes())

    # Base files by ImageMagick, uncompressed.
    bases = {
        "rgb8": ["-depth", "8"],
        "rgb16": ["-depth", "16"],
        "greyb": ["-colorspace", "gray", "-depth", "8"],
        "greyw": ["-colorspace", "gray", "-depth", "8", "-define", "quantum:polarity=min-is-white"],
        "bileb": ["-colorspace", "gray", "-threshold", "50%", "-depth", "1"],
        "bilew": ["-colorspace", "gray", "-threshold", "50%", "-depth", "1",
                  "-define", "quantum:polarity=min-is-white"],
    }
    for name, opts in bases.items():
        run("convert", src, *opts, "-compress", "None", os.path.join(out_dir, name + "_base.tif"))

    # Variants by tiffcp: compression (LZW with and without the predictor for RGB), rows per
    # strip 1, 7 and the whole image, both byte orders.
    variants = []  # name, kind, path
    for name in bases:
        kind = {"rgb8": "rgb8", "rgb16": "rgb16"}.get(name, "grey" if name.startswith("grey") else "bilevel")
        compressions = ["none", "lzw", "lzw:2"] if kind.startswith("rgb") else ["none"]
        for comp in compressions:
            for rows in (1, 7, H):
                for order in ("-L", "-B"):
                    out = "%s_%s_r%d_%s" % (name, comp.replace(":", "p"), rows, order[1])
                    path = os.path.join(out_dir, out + ".tif")
                    run("tiffcp", "-c", comp, "-r", str(rows), order, os.path.join(out_dir, name + "_base.tif"), path)
                    variants.append((out, kind, path))
    for (out, kind, path), (e8, e16) in zip(variants, decode_all([v[2] for v in variants], out_dir)):
        if kind == "rgb16":
            bgra((e16 >> 8).astype(np.uint8), 255).tofile(os.path.join(out_dir, out + ".e32"))
            bgra(e16, 65535).astype("<u2").tofile(os.path.join(out_dir, out + ".e64"))
            full = bgra((e16 >> 8).astype(np.uint8), 255)
        else:
            full = bgra(e8, 255)
            full.tofile(os.path.join(out_dir, out + ".e32"))
        if kind.startswith("rgb"):
            for p in (2, 3):
                full[::p, ::p][: H // p, : W // p].tofile(os.path.join(out_dir, out + ".p%d" % p))
        manifest.append("%s %s" % (out, kind))

    # Layouts the reader refuses.
    refused = {
        "grey16": (["convert", src, "-colorspace", "gray", "-depth", "16", "-compress", "None"], None),
        "rgba8": (["convert", src, "-depth", "8", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
                   "+channel", "-compress", "None"], None),
        "tiled": (None, ["tiffcp", "-t", "-w", "16", "-l", "16"]),
        "deflate": (None, ["tiffcp", "-c", "zip"]),
        "packbits": (None, ["tiffcp", "-c", "packbits"]),
        "g4": (None, ["tiffcp", "-c", "g4"]),
    }
    for name, (im, cp) in refused.items():
        path = os.path.join(out_dir, "refused_" + name + ".tif")
        if im:
            run(*im, path)
        else:
            base = "bilew_base.tif" if name == "g4" else "rgb8_base.tif"
            run(*cp, os.path.join(out_dir, base), path)
        manifest.append("refused_%s refused" % name)

    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
