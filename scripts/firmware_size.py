#!/usr/bin/env python3
"""The firmware image's size against its RAM budget, from the linker's map file.

As a link launcher (firmware_size.py --map FILE -- LINK COMMAND...) it runs the link, then
reports from the map whether the link passed or failed, and exits with the link's status.
Alone (firmware_size.py --map FILE) it only reports. The budget is the linker script's
VESK_IMAGE_BUDGET: code + data + bss must end before it, or the heap is smaller than the
system is built for. The report names the biggest libraries and symbols, so that an
overflow can be acted on.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

CODE_SECTIONS = (".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM.exidx", ".preinit_array", ".init_array",
                 ".fini_array")
IMAGE_SECTIONS = CODE_SECTIONS + (".data", ".bss")
TOP = 12

OUTPUT_SECTION = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
INPUT_SECTION = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
INPUT_NAME_ONLY = re.compile(r"^ (\.\S+)$")
CONTINUATION = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
ASSIGNMENT = re.compile(r"^\s+0x([0-9a-f]+)\s+(\w+) = ")
CMAKE_TARGET = re.compile(r"CMakeFiles/([^/]+)\.dir/")
ARCHIVE = re.compile(r"([^/]+\.a)\(")


class Image:
    def __init__(self):
        self.sections = {}  # output section -> (address, size)
        self.symbols = {}  # linker script assignments
        self.pieces = []  # (output section, input section, size, object file)


def parse(path):
    image = Image()
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit(f"{path}: not a GNU ld map file")
    current = None
    pending = None  # an input section whose address, size and file follow on the next line
    for line in lines[start + 1:]:
        m = OUTPUT_SECTION.match(line)
        if m:
            current = m.group(1)
            image.sections[current] = (int(m.group(2), 16), int(m.group(3), 16))
            pending = None
            continue
        m = ASSIGNMENT.match(line)
        if m:
            image.symbols[m.group(2)] = int(m.group(1), 16)
            continue
        if current not in IMAGE_SECTIONS:
            continue
        m = INPUT_SECTION.match(line)
        if m and m.group(1) != "*fill*":
            image.pieces.append((current, m.group(1), int(m.group(3), 16), m.group(4)))
            pending = None
            continue
        m = INPUT_NAME_ONLY.match(line)
        if m:
            pending = m.group(1)
            continue
        m = CONTINUATION.match(line)
        if m and pending:
            image.pieces.append((current, pending, int(m.group(2), 16), m.group(3)))
        pending = None
    return image


def library_of(object_file):
    m = CMAKE_TARGET.search(object_file)
    if m:
        return m.group(1)
    m = ARCHIVE.search(object_file)
    if m:
        return m.group(1)
    return object_file.rsplit("/", 1)[-1]


def symbol_of(section, object_file):
    """The function or object a section holds, or for a whole-file section the file."""
    for prefix in (".text.", ".rodata.", ".data.", ".bss."):
        if section.startswith(prefix) and not section[len(prefix):].startswith("str1."):
            return section[len(prefix):]
    return f"{section} of {object_file.rsplit('/', 1)[-1]}"


def demangle(names):
    try:
        result = subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(names), capture_output=True, text=True,
                                check=True)
        return result.stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return list(names)


def report(image):
    size = lambda name: image.sections.get(name, (0, 0))[1]
    code = sum(size(name) for name in CODE_SECTIONS)
    data = size(".data")
    bss = size(".bss")
    origin = image.sections.get(".isr_vector", (0, 0))[0]
    end = image.sections[".bss"][0] + bss if ".bss" in image.sections else origin + code + data
    used = end - origin
    budget = image.symbols.get("VESK_IMAGE_BUDGET")
    heap = size(".heap")

    print(f"firmware image: code {code:,} + data {data:,} + bss {bss:,} = {used:,} bytes", end="")
    over = False
    if budget is not None:
        over = used > budget
        if over:
            print(f" -- OVER the budget of {budget:,} bytes by {used - budget:,}")
        else:
            print(f" of the {budget:,} bytes budget ({budget - used:,} left); heap {heap:,} bytes")
    else:
        print()

    by_library = collections.Counter()
    by_symbol = collections.Counter()
    for _, section, piece_size, object_file in image.pieces:
        library = library_of(object_file)
        by_library[library] += piece_size
        by_symbol[(symbol_of(section, object_file), library)] += piece_size
    print("biggest libraries:")
    for library, total in by_library.most_common(TOP):
        print(f"  {total:>9,}  {library}")
    print("biggest symbols:")
    top = by_symbol.most_common(TOP)
    for ((_, library), total), name in zip(top, demangle([symbol for (symbol, _), _ in top])):
        print(f"  {total:>9,}  {name}  [{library}]")
    return over


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("link", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    link = args.link[1:] if args.link[:1] == ["--"] else args.link
    status = 0
    if link:
        # A map left from an earlier link must not stand in for this one.
        if os.path.exists(args.map):
            os.remove(args.map)
        sys.stdout.flush()
        status = subprocess.run(link).returncode
    try:
        image = parse(args.map)
    except FileNotFoundError:
        print(f"no map file {args.map}: the link did not get as far as placing the image")
        return status or 1
    over = report(image)
    if status == 0 and over:
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
