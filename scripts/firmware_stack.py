#!/usr/bin/env python3
"""Each thread's deepest stack use in the firmware image against its declared stack.

usage: firmware_stack.py MAP_FILE

The compiler measures every function's frame and lists its calls (-fstack-usage,
-fcallgraph-info=su: a .ci file beside each object). From each thread's entry function this
report follows the calls to the deepest chain of frames, and adds what a task switch puts on
the task's stack. What it cannot see is named in the notes column: calls through pointers
(the event loop's callbacks, for one), functions of the C library (no frames measured),
recursion and frames of dynamic size. The figure is then a lower bound of the real depth.
The objects are those the map file says the link loaded, so new libraries join by
themselves.
"""

import re
import subprocess
import sys
from pathlib import Path

# A task switch leaves on the task's stack the exception frame with the floating-point
# registers (26 words) and what the switch code saves by hand: r4-r11, EXC_RETURN, s16-s31.
SWITCH_FRAME = 26 * 4 + 9 * 4 + 16 * 4

# Threads of the system: name, entry function, declared stack in bytes, and whether it runs
# through the core runtime's thread body (vesk threads) or directly (the kernel's own).
THREADS = [
    ("(-_-)", "idle_task_body", 512, False),
    ("TimersSrv", "timer_task_body", 1024, False),
    ("Init", "init_task", 4096, True),
    ("SerialControlDriver", "control_thread", 512, True),
    ("StorageSrv", "storage_srv", 8192, True),
    ("PowerSrv", "power_srv_app", 2048, True),
    ("BackDisplaySrv", "back_display_srv", 4096, True),
    ("FrontDisplaySrv", "front_display_srv", 4096, True),
    ("Gui", "gui_srv", 8192, True),
    ("UpdaterSvc", "updater_srv", 2048, True),
    ("UpdateWorker", "update_task_worker_general", 5120, True),
    ("swdraw", "render_thread", 4096, True),
]
THREAD_BODY = "thread_body"  # the core runtime's trampoline of every vesk thread
INDIRECT = "__indirect_call"

NODE = re.compile(r'^node: \{ title: "([^"]+)" label: "([^"]*)"(.*)\}$')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)$")


class Graph:
    def __init__(self):
        self.frames = {}  # title -> (bytes, qualifier)
        self.names = {}  # title -> plain function name (demangled, no parameters)
        self.calls = {}  # title -> set of callee titles
        self.memo = {}

    def load(self, path):
        for line in path.read_text(errors="replace").splitlines():
            m = NODE.match(line)
            if m:
                title, label = m.group(1), m.group(2)
                frame = FRAME.search(label)
                if frame:
                    self.frames[title] = (int(frame.group(1)), frame.group(2))
                    signature = label.split("\\n", 1)[0]
                    self.names[title] = plain_name(signature)
                continue
            m = EDGE.match(line)
            if m:
                self.calls.setdefault(m.group(1), set()).add(m.group(2))

    def find(self, name):
        return [title for title, plain in self.names.items() if plain == name]

    def depth(self, title, path=()):
        """(deepest bytes from this function down, notes about what was not counted)."""
        if title in self.memo:
            return self.memo[title]
        if title in path:
            return 0, {"recursion"}
        if title == INDIRECT:
            return 0, {"calls through pointers"}
        if title not in self.frames:
            return 0, {"library calls"}
        frame, qualifier = self.frames[title]
        notes = set() if qualifier == "static" else {"dynamic frames"}
        deepest = 0
        for callee in self.calls.get(title, ()):
            below, callee_notes = self.depth(callee, path + (title,))
            deepest = max(deepest, below)
            notes |= callee_notes
        result = (frame + deepest, notes)
        if "recursion" not in notes:
            self.memo[title] = result
        return result


def plain_name(signature):
    """'void {anonymous}::thread_body(void*)' -> 'thread_body'."""
    head = signature.split("(", 1)[0]
    return head.split()[-1].split("::")[-1] if head.split() else head


def loaded_objects(map_file):
    objects = []
    base = Path(map_file).parent
    for line in Path(map_file).read_text(errors="replace").splitlines():
        if line.startswith("LOAD ") and line.endswith(".obj"):
            path = Path(line[5:])
            objects.append(path if path.is_absolute() else base / path)
    return objects


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    graph = Graph()
    for obj in loaded_objects(sys.argv[1]):
        info = obj.with_suffix(".ci")
        if info.exists():
            graph.load(info)
    body = graph.find(THREAD_BODY)
    body_frame = graph.frames[body[0]][0] if body else 0
    body_depth, body_notes = graph.depth(body[0]) if body else (0, set())

    print(f"thread stacks (deepest chain of measured frames + {SWITCH_FRAME} bytes of a task switch):")
    print(f"  {'thread':<20} {'declared':>8} {'deepest':>8} {'left':>8}  not counted")
    for name, entry, declared, via_body in THREADS:
        titles = graph.find(entry)
        if not titles:
            print(f"  {name:<20} {declared:>8} {'-':>8} {'-':>8}  entry {entry} not in the image")
            continue
        deepest, notes = graph.depth(titles[0])
        if via_body:
            deepest = max(body_frame + deepest, body_depth)
            notes = notes | (body_notes - {"calls through pointers"})
        deepest += SWITCH_FRAME
        left = declared - deepest
        flag = "  OVER" if left < 0 else ""
        print(f"  {name:<20} {declared:>8} {deepest:>8} {left:>8}  {', '.join(sorted(notes)) or '-'}{flag}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
