#!/usr/bin/env python3
"""Writes a DfuSe file from raw binaries, independently of the package builder.

usage: dfuse_reference.py OUT VID PID DID TARGET_NAME ADDRESS:FILE...
"""
import struct
import sys
import zlib


def main():
    out, vid, pid, did, name = sys.argv[1], *(int(v, 0) for v in sys.argv[2:5]), sys.argv[5]
    elements = b""
    for spec in sys.argv[6:]:
        address, path = spec.split(":", 1)
        data = open(path, "rb").read()
        elements += struct.pack("<II", int(address, 0), len(data)) + data
    count = len(sys.argv) - 6
    target = struct.pack("<6sBB3s255sII", b"Target", 0, 1 if name else 0, b"", name.encode(), len(elements), count)
    body = target + elements
    prefix = struct.pack("<5sBIB", b"DfuSe", 1, 11 + len(body), 1)
    image = prefix + body + struct.pack("<HHHH3sB", did, pid, vid, 0x011A, b"UFD", 16)
    crc = zlib.crc32(image) ^ 0xFFFFFFFF
    open(out, "wb").write(image + struct.pack("<I", crc))


if __name__ == "__main__":
    main()
