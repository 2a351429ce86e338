#!/usr/bin/env python3
"""The LZSS bit stream in plain python: lzss.py JOBS, each line of the file JOBS reading
encode|decode WINDOW_BITS LOOKAHEAD_BITS IN OUT.

Items, most significant bit first: 1 + 8-bit literal, or 0 + (distance - 1) in WINDOW_BITS
bits + (count - 1) in LOOKAHEAD_BITS bits; bytes before the output's start read as 0; the last
byte is padded with 0 bits. The encoder takes the longest match, nearest among equals, when
it costs fewer bits than the literals."""
import sys


def encode(data, w, l):
    bits = []

    def put(value, count):
        for i in range(count - 1, -1, -1):
            bits.append((value >> i) & 1)

    i, n = 0, len(data)
    while i < n:
        longest = min(1 << l, n - i)
        best_k, best_d = 0, 0
        lo = max(0, i - (1 << w))
        k = 1
        while k <= longest:
            j = data.rfind(data[i:i + k], lo, i + k - 1)
            if j < 0 or j >= i:
                break
            best_k, best_d = k, i - j
            k += 1
        if best_k > 0 and best_k * 9 > 1 + w + l:
            put(0, 1)
            put(best_d - 1, w)
            put(best_k - 1, l)
            i += best_k
        else:
            put(1, 1)
            put(data[i], 8)
            i += 1
    while len(bits) % 8:
        bits.append(0)
    return bytes(int(''.join(map(str, bits[p:p + 8])), 2) for p in range(0, len(bits), 8))


def decode(data, w, l):
    bits = ''.join(format(b, '08b') for b in data)
    out = bytearray()
    p = 0

    def take(count):
        nonlocal p
        if p + count > len(bits):
            return None
        value = int(bits[p:p + count], 2) if count else 0
        p += count
        return value

    while True:
        tag = take(1)
        if tag is None:
            break
        if tag:
            byte = take(8)
            if byte is None:
                break
            out.append(byte)
        else:
            index = take(w)
            count = take(l) if index is not None else None
            if count is None:
                break
            for _ in range(count + 1):
                src = len(out) - (index + 1)
                out.append(out[src] if src >= 0 else 0)
    return bytes(out)


if __name__ == '__main__':
    with open(sys.argv[1]) as jobs:
        for job in jobs:
            mode, w, l, src, dst = job.split()
            with open(src, 'rb') as f:
                data = f.read()
            with open(dst, 'wb') as f:
                f.write(encode(data, int(w), int(l)) if mode == 'encode' else decode(data, int(w), int(l)))
