#!/usr/bin/env python3
"""Writes a multi-target DFU file for the reader's tests.

make_dfu.py OUT [--no-suffix] [--ids VID PID DID] TARGET [TARGET...]
TARGET: comma-separated elements ADDRESS:SIZE (hex or decimal); "-" is a target without elements.
Element data byte i of element e (counted over the file) is (i * 7 + e * 13 + (i >> 8)) & 0xFF.
"""
import struct
import sys
import zlib


def element_data(index, size):
    return bytes((i * 7 + index * 13 + (i >> 8)) & 0xFF for i in range(size))


def main(argv):
    out = argv[1]
    args = argv[2:]
    suffix = True
    ids = (0x0483, 0xDF11, 0xFFFF)
    if args and args[0] == "--no-suffix":
        suffix = False
        args = args[1:]
    if args and args[0] == "--ids":
        ids = tuple(int(v, 0) for v in args[1:4])
        args = args[4:]
    body = b""
    index = 0
    for target in args:
        elements = b""
        count = 0
        for item in ([] if target == "-" else target.split(",")):
            address, size = (int(v, 0) for v in item.split(":"))
            elements += struct.pack("<II", address, size) + element_data(index, size)
            index += 1
            count += 1
        name = b"Internal Flash".ljust(255, b"\0")
        body += b"Target" + bytes([0, 1, 0, 0, 0]) + name + struct.pack("<II", len(elements), count) + elements
    image = b"DfuSe" + bytes([1]) + struct.pack("<I", 11 + len(body)) + bytes([len(args)]) + body
    if suffix:
        vid, pid, did = ids
        image += struct.pack("<HHHH", did, pid, vid, 0x011A) + b"UFD" + bytes([16])
        # The register before its final inversion, so the CRC over the whole file is all ones.
        image += struct.pack("<I", zlib.crc32(image) ^ 0xFFFFFFFF)
        assert zlib.crc32(image) == 0xFFFFFFFF
    with open(out, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv)
