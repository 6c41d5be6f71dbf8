#!/usr/bin/env python3
"""Writes a 304-byte baseline JPEG that claims 128 x 56576 grey pixels.

Its tables hold one code each, so every block decodes from two zero bits; the scan is cut
short after 164 zero bytes and the decoder pads the rest. A reader has to build a picture of
over seven megapixels from a file of a few hundred bytes: the seed keeps the JPEG importer's
fuzzer honest about such frames.

    make_tall_jpeg.py [output]   (default: corpus/imageio_jpeg_fuzzer/tall-128x56576.jpg)
"""
import os
import struct
import sys

WIDTH, HEIGHT, SIZE = 128, 56576, 304


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


def tall_jpeg():
    quant = segment(0xDB, bytes([0]) + bytes([1] * 64))
    frame = segment(0xC0, struct.pack(">BHHB", 8, HEIGHT, WIDTH, 1) + bytes([1, 0x11, 0]))
    one_code = bytes([1] + [0] * 15) + bytes([0])  # one code of one bit, for symbol 0
    dc = segment(0xC4, bytes([0x00]) + one_code)
    ac = segment(0xC4, bytes([0x10]) + one_code)
    scan = segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0]))
    head = b"\xFF\xD8" + quant + frame + dc + ac + scan
    tail = b"\xFF\xD9"
    return head + bytes(SIZE - len(head) - len(tail)) + tail


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "imageio_jpeg_fuzzer",
                                                             "tall-128x56576.jpg")
    data = tall_jpeg()
    assert len(data) == SIZE
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
