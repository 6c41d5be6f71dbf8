#!/usr/bin/env python3
"""Writes LZW strips in the old, bit-reversed form of early TIFF writers.

Codes are packed least significant bit first, and the code width grows only when the next
free entry has passed 2^width (one code later than in the normal form). The table is cleared
before it would need 13-bit codes.

Usage: oldstyle_lzw.py OUT_DIR SIZE,SEED,LEVELS...
Writes for the Nth triple (from 0) OUT_DIR/plain-N.bin (SIZE bytes of pseudo-random data with
LEVELS distinct byte values, in runs so that strings repeat) and OUT_DIR/strip-N.lzw (its
old-style LZW strip). One process for all: the interpreter's start costs more than a strip.
"""
import os
import random
import sys

CLEAR, EOI, FIRST = 256, 257, 258


class BitsLsbFirst:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.held = 0

    def put(self, code, width):
        self.acc |= code << self.held
        self.held += width
        while self.held >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.held -= 8

    def finish(self):
        if self.held > 0:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def encode_old_style(data):
    bits = BitsLsbFirst()
    width = 9
    table = {}
    free = FIRST

    def reset():
        nonlocal table, free, width
        table = {bytes([i]): i for i in range(256)}
        free = FIRST
        width = 9

    def emitted():
        # The decoder adds an entry for every code but the first after a clear; the writer
        # counts one ahead, and widens when its count has passed 2^width.
        nonlocal free, width
        free += 1
        if free > (1 << width) and width < 12:
            width += 1

    reset()
    bits.put(CLEAR, width)
    w = b""
    for byte in data:
        c = bytes([byte])
        wc = w + c
        if wc in table:
            w = wc
            continue
        bits.put(table[w], width)
        if free < 4093:
            table[wc] = free
        emitted()
        if free >= 4093:
            bits.put(CLEAR, width)
            reset()
        w = c
    if w:
        bits.put(table[w], width)
        emitted()
    bits.put(EOI, width)
    return bits.finish()


def sample_data(size, seed, levels):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        value = rng.randrange(levels)
        out.extend([value] * rng.randint(1, 6))
    return bytes(out[:size])


def main():
    out_dir = sys.argv[1]
    for n, triple in enumerate(sys.argv[2:]):
        size, seed, levels = (int(v) for v in triple.split(","))
        data = sample_data(size, seed, levels)
        with open(os.path.join(out_dir, "plain-%d.bin" % n), "wb") as f:
            f.write(data)
        with open(os.path.join(out_dir, "strip-%d.lzw" % n), "wb") as f:
            f.write(encode_old_style(data))


if __name__ == "__main__":
    main()
