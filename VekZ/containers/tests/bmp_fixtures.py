#!/usr/bin/env python3
"""Writes BMP files that the common image tools do not write, each with the pixels it must
read as (NAME.rgb: red, green, blue bytes, top row first), into the folder given.

rle4.bmp       4 bits, run-length coded: encoded runs, absolute runs, a delta, end of bitmap
rle8_few.bmp   8 bits, run-length coded, 5 colours used (fewer than the maximum)
topdown24.bmp  24 bits, negative height
rgb16.bmp      16 bits without bit fields (5-5-5)
unpadded24.bmp 24 bits whose rows are not padded to 4 bytes
"""
import os
import struct
import sys

W, H = 11, 5


def bmp(width, height, bits, compression, palette, pixels, clr_used=0):
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, clr_used, 0)
    pal = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + len(info) + len(pal)
    body = info + pal + pixels
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, offset) + body


def rgb(rows):
    return b''.join(bytes(c) for row in rows for c in row)


def index_of(x, y, n):
    return (x * 3 + y * 5) % n


def rle4(out):
    palette = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
    idx = [[index_of(x, y, 16) for x in range(W)] for y in range(H)]
    stream = bytearray()
    stored = list(range(H))[::-1]  # bottom row first
    for n, y in enumerate(stored):
        row = idx[y]
        if n == 1:
            # An absolute run of the whole row, padded to an even byte count.
            data = bytearray()
            for i in range(0, W, 2):
                hi = row[i]
                lo = row[i + 1] if i + 1 < W else 0
                data.append(hi << 4 | lo)
            stream += bytes([0, W]) + data + (b'\0' if len(data) % 2 else b'')
        elif n == 2:
            # Three pixels, then a delta of 4 to the right: the skipped pixels stay index 0.
            stream += bytes([2, row[0] << 4 | row[1], 1, row[2] << 4, 0, 2, 4, 0])
            for x in range(3, 7):
                idx[y][x] = 0
            for x in range(7, W, 2):
                if x + 1 < W:
                    stream += bytes([2, row[x] << 4 | row[x + 1]])
                else:
                    stream += bytes([1, row[x] << 4])
        else:
            # Encoded runs of two alternating nibbles.
            for x in range(0, W, 2):
                if x + 1 < W:
                    stream += bytes([2, row[x] << 4 | row[x + 1]])
                else:
                    stream += bytes([1, row[x] << 4])
        if n + 1 < H:
            stream += bytes([0, 0])
    stream += bytes([0, 1])
    write(out, 'rle4', bmp(W, H, 4, 2, palette, bytes(stream)),
          [[palette[i] for i in r] for r in idx])


def rle8_few(out):
    palette = [(10, 20, 30), (200, 0, 0), (0, 200, 0), (0, 0, 200), (99, 99, 99)]
    idx = [[index_of(x, y, 5) for x in range(W)] for y in range(H)]
    stream = bytearray()
    for n, y in enumerate(range(H - 1, -1, -1)):
        row = idx[y]
        if n % 2:
            stream += bytes([0, W]) + bytes(row) + (b'\0' if W % 2 else b'')
        else:
            for v in row:
                stream += bytes([1, v])
        stream += bytes([0, 0]) if n + 1 < H else bytes([0, 1])
    write(out, 'rle8_few', bmp(W, H, 8, 1, palette, bytes(stream), clr_used=5),
          [[palette[i] for i in r] for r in idx])


def colour(x, y):
    return ((x * 23) % 256, (y * 51) % 256, ((x ^ y) * 13) % 256)


def topdown24(out):
    rows = [[colour(x, y) for x in range(W)] for y in range(H)]
    line = (W * 3 + 3) // 4 * 4
    px = b''.join(bytes(b for (r, g, b0) in row for b in (b0, g, r)).ljust(line, b'\0')
                  for row in rows)
    write(out, 'topdown24', bmp(W, -H, 24, 0, [], px), rows)


def rgb16(out):
    rows = []
    px = bytearray()
    line = (W * 2 + 3) // 4 * 4
    for y in range(H - 1, -1, -1):
        data = bytearray()
        for x in range(W):
            r, g, b = (x * 3) % 32, (y * 7) % 32, (x + y) % 32
            data += struct.pack('<H', r << 10 | g << 5 | b)
        px += data.ljust(line, b'\0')
    for y in range(H):
        rows.append([(((x * 3) % 32) << 3, ((y * 7) % 32) << 3, ((x + y) % 32) << 3)
                     for x in range(W)])
    write(out, 'rgb16', bmp(W, H, 16, 0, [], bytes(px)), rows)


def unpadded24(out):
    rows = [[colour(x, y) for x in range(W)] for y in range(H)]
    px = b''.join(bytes(b for (r, g, b0) in rows[y] for b in (b0, g, r))
                  for y in range(H - 1, -1, -1))
    write(out, 'unpadded24', bmp(W, H, 24, 0, [], px), rows)


def write(out, name, data, rows):
    with open(os.path.join(out, name + '.bmp'), 'wb') as f:
        f.write(data)
    with open(os.path.join(out, name + '.rgb'), 'wb') as f:
        f.write(rgb(rows))


if __name__ == '__main__':
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for make in (rle4, rle8_few, topdown24, rgb16, unpadded24):
        make(folder)
