"""Independent model of the adaptive Huffman coder and its container session, written from
the coder's description.

  huffman_model.py stream PERIOD IN OUT       the bit stream of the bytes of IN
  huffman_model.py session PERIOD KIND VERSION ORDER IN OUT
        a container file (file header, one session) as a writer of byte order ORDER ("le" or
        "be") writes it, compressed unless the stream saves 4 bytes or less
  huffman_model.py md5 PERIOD SIZE...         the MD5 of the stream of each generated input
"""
import hashlib
import struct
import sys

END, ESCAPE = 256, 257


class Coder:
    def __init__(self):
        self.weight = [0] * 515
        self.parent = [0] * 515
        self.leaf = [False] * 515
        self.child = [0] * 515
        self.where = [-1] * 258
        self.weight[0:3] = [2, 1, 1]
        self.parent[0:3] = [-1, 0, 0]
        self.leaf[0:3] = [False, True, True]
        self.child[0:3] = [1, END, ESCAPE]
        self.where[END], self.where[ESCAPE] = 1, 2
        self.next = 3

    def add(self, symbol):
        light, a, b = self.next - 1, self.next, self.next + 1
        self.next += 2
        self.weight[a], self.leaf[a], self.child[a], self.parent[a] = self.weight[light], True, self.child[light], light
        self.where[self.child[a]] = a
        self.leaf[light], self.child[light] = False, a
        self.weight[b], self.leaf[b], self.child[b], self.parent[b] = 0, True, symbol, light
        self.where[symbol] = b

    def swap(self, i, j):
        for me, other in ((i, j), (j, i)):
            if self.leaf[me]:
                self.where[self.child[me]] = other
            else:
                self.parent[self.child[me]] = other
                self.parent[self.child[me] + 1] = other
        for arr in (self.weight, self.leaf, self.child):
            arr[i], arr[j] = arr[j], arr[i]

    def update(self, symbol):
        node = self.where[symbol]
        while node != -1:
            self.weight[node] += 1
            w = self.weight[node]
            if node != 0 and w > self.weight[node - 1]:
                k = node - 1
                while k > 0 and self.weight[k - 1] < w:
                    k -= 1
                self.swap(node, k)
                node = k
            node = self.parent[node]

    def rebuild(self):
        j = self.next - 1
        for i in range(self.next - 1, -1, -1):
            if self.leaf[i]:
                self.weight[j], self.leaf[j], self.child[j] = (self.weight[i] + 1) // 2, True, self.child[i]
                j -= 1
        i = self.next - 2
        while j >= 0:
            w = self.weight[i] + self.weight[i + 1]
            k = j + 1
            while w < self.weight[k]:
                k += 1
            for arr in (self.weight, self.leaf, self.child):
                arr[j:k - 1] = arr[j + 1:k]
            self.weight[k - 1], self.leaf[k - 1], self.child[k - 1] = w, False, i
            i -= 2
            j -= 1
        for n in range(self.next - 1, -1, -1):
            if self.leaf[n]:
                self.where[self.child[n]] = n
            else:
                self.parent[self.child[n]] = n
                self.parent[self.child[n] + 1] = n
        self.parent[0] = -1

    def code(self, node):
        bits = []
        while self.parent[node] != -1:
            bits.append(1 if node % 2 == 0 else 0)
            node = self.parent[node]
        return bits[::-1]


def encode(data, period):
    c = Coder()
    bits = []
    counter = period
    for byte in data:
        if c.where[byte] == -1:
            bits += c.code(c.where[ESCAPE])
            bits += [(byte >> s) & 1 for s in range(7, -1, -1)]
            c.add(byte)
        else:
            bits += c.code(c.where[byte])
        if counter == 0:
            c.rebuild()
            counter = period
        counter -= 1
        c.update(byte)
    bits += c.code(c.where[END])
    bits += [0] * (-len(bits) % 8)
    out = bytearray()
    for q in range(0, len(bits), 8):
        v = 0
        for b in bits[q:q + 8]:
            v = (v << 1) | b
        out.append(v)
    return bytes(out)


def session(data, period, kind, version, order):
    fmt = ">I" if order == "be" else "<I"
    stream = encode(data, period)
    header = b"VEK " + b"Multi purpose file format." + b"\x1a" + bytes(33)
    header += struct.pack(fmt, 0xFFFFFFFF if order == "be" else 0) + struct.pack(fmt, 1) + struct.pack(fmt, 76)
    if len(data) > len(stream) + 4:
        body = b"\x01" + struct.pack(fmt, period) + stream
    else:
        body = b"\x00" + data
    return header + struct.pack(fmt, 20 + len(body)) + struct.pack(fmt, 1) + struct.pack(fmt, kind) + \
        struct.pack(fmt, version) + struct.pack(fmt, 20) + body


def generated(size):
    """Test input of the size: skewed bytes from a fixed linear congruential generator."""
    out = bytearray(size)
    x = size * 2654435761 % 2 ** 32
    for i in range(size):
        x = (x * 1103515245 + 12345) % 2 ** 31
        r = x >> 16
        out[i] = (r % 7) * (r % 5) if r % 3 else r & 255
    return bytes(out)


def main():
    mode = sys.argv[1]
    if mode == "stream":
        with open(sys.argv[3], "rb") as f:
            data = f.read()
        with open(sys.argv[4], "wb") as f:
            f.write(encode(data, int(sys.argv[2])))
    elif mode == "session":
        period, kind, version, order = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        with open(sys.argv[6], "rb") as f:
            data = f.read()
        with open(sys.argv[7], "wb") as f:
            f.write(session(data, period, kind, version, order))
    else:
        period = int(sys.argv[2])
        for size in sys.argv[3:]:
            print(size, hashlib.md5(encode(generated(int(size)), period)).hexdigest())


if __name__ == "__main__":
    main()
