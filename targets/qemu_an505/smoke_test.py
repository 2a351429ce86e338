#!/usr/bin/env python3
"""Boots the smoke-test image on QEMU's MPS2 AN505 (a Cortex-M33) and checks, in order, what
its log port prints: the queue exchange, the floating-point sums kept across the switches,
the timer driven by the tick, and the crash report of the deliberate failed check with the
register values the failing thread set. QEMU is stopped once the report is complete, or
when the time bound runs out.

usage: smoke_test.py IMAGE.elf [--timeout SECONDS]
"""

import argparse
import re
import select
import subprocess
import sys
import time

HALT_LINE = b"System halted. Connect debugger for more info\r\n\x1b[0m\r\n"
IMAGE_START, IMAGE_END = 0x10000000, 0x10270000


def run_qemu(image, timeout):
    command = ["qemu-system-arm", "-M", "mps2-an505", "-display", "none", "-monitor", "none", "-serial", "stdio",
               "-kernel", image]
    qemu = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    output = b""
    deadline = time.monotonic() + timeout
    try:
        while HALT_LINE not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([qemu.stdout], [], [], 0.2)
            if ready:
                chunk = qemu.stdout.read1(4096)
                if not chunk:
                    break
                output += chunk
    finally:
        qemu.kill()
        qemu.wait()
    return output.decode("latin-1")


def checks():
    """(what, pattern) in the order the image prints them; patterns are regular expressions."""
    steps = [
        ("the smoke thread starts", r"\[I\]\[Smoke\] \x1b\[0msmoke test start\r\n"),
        ("1000 round trips through the queues, every reply in order",
         r"queue: 1000 round trips, 1000 replies in order\r\n"),
        ("floating-point sums survive the switches", r"fpu: sums 250000 and 500\r\n"),
        ("the periodic timer fires three times on the tick", r"timer: 3 expiries in (1[5-9]|[2-9]\d) ticks\r\n"),
        ("the crash report names the thread and the check",
         r"\r\n\x1b\[0;31m\[CRASH\]\[Smoke\] vesk_check failed"),
    ]
    for register in range(12):
        steps.append((f"r{register} holds the failing thread's value", rf"\r\n\tr{register} : c0de{register:04x}(?=\r)"))
    steps += [
        ("lr points into the image", r"\r\n\tlr : (?P<lr>[0-9a-f]+)(?=\r)"),
        ("the stack watermark follows", r"\r\n\tstack watermark: [1-9]\d*\r\n"),
        ("the heap lines follow", r"\t     heap total: \d+\r\n\t      heap free: \d+\r\n\t heap watermark: \d+\r\n\n"),
        ("the crash hook runs", r"No additional crash handler defined\.\r\n"),
        ("the system halts", r"\r\nSystem halted\. Connect debugger for more info\r\n\x1b\[0m\r\n"),
    ]
    return steps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()

    output = run_qemu(args.image, args.timeout)
    position, passed, failed = 0, 0, 0
    for what, pattern in checks():
        match = re.compile(pattern).search(output, position)
        ok = match is not None
        if ok and "lr" in match.groupdict():
            ok = IMAGE_START <= int(match.group("lr"), 16) < IMAGE_END
        print(f"{'ok  ' if ok else 'FAIL'} {what}")
        if ok:
            position = match.end()
            passed += 1
        else:
            failed += 1
    if failed:
        print("--- log port output ---")
        print(output.replace("\x1b", "\\e"))
    print(f"smoke: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
