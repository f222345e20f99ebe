#!/usr/bin/env python3
"""The plug-in's audio-thread code, laid together at the start of its text (tools/audio-thread-symbols.txt,
read by the linker through --symbol-ordering-file, see CMakeLists.txt).

In a host each block of the plug-in starts cold: between two calls the host's other tracks and plug-ins have
evicted its cache lines and address translations. Spread over the library's megabytes of text, the few kB of
code a block runs cost a translation walk and a miss per page; laid together they take a handful of pages.

  generate LIBRARY CALLGRIND_OUT... [--min-calls N]
      Prints, in the library's own (mangled) names, the functions of the product that the callgrind runs
      counted (called at least N times, default 100, so that set-up calls stay out). The runs to give it:
        valgrind --tool=callgrind --toggle-collect='InternalPlugin::processBlock*' \\
            build/bench/VornelleBench --benchmark_filter='Player/processBlock/block:512/events:16/noise:0/loop:3'
      for the processor's own path, and the host benchmark's session (tools/host-bench/session.lua) run by
      /usr/lib/ardour7/luasession under callgrind with --toggle-collect='ARDOUR::VST3Plugin::connect_and_run*'
      for JUCE's VST3 wrapper around it.
  check LIBRARY LIST
      Fails unless most of the listed functions are in the library and lie together: no more pages than
      their size needs, plus one at either end.
"""
import re
import subprocess
import sys
from collections import Counter

PAGE = 4096


def library_functions(library):
    """(mangled name, address, size, demangled name) of every function the library defines."""
    out = subprocess.run(["nm", "--defined-only", "-S", library], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in out.splitlines()]
    rows = [r for r in rows if len(r) == 4 and r[2] in "tTwW"]
    demangled = subprocess.run(["c++filt"], input="\n".join(r[3] for r in rows),
                               capture_output=True, text=True, check=True).stdout.splitlines()
    return [(r[3], int(r[0], 16), int(r[1], 16), d) for r, d in zip(rows, demangled)]


def counted_functions(path, min_calls):
    """Names of the functions of the product's objects that a callgrind output counted."""
    objects, names, current_object, caller_of_next_calls = {}, {}, None, None
    object_of, calls = {}, Counter()
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(c?)ob=\((\d+)\)(?: (.*))?$", line)
            if m:
                if m.group(3):
                    objects[m.group(2)] = m.group(3)
                if not m.group(1):
                    current_object = objects.get(m.group(2))
                continue
            m = re.match(r"^(c?)fn=\((\d+)\)(?: (.*))?$", line)
            if m:
                if m.group(3):
                    names[m.group(2)] = m.group(3)
                if m.group(1):
                    caller_of_next_calls = m.group(2)
                else:
                    object_of.setdefault(m.group(2), current_object)
                continue
            m = re.match(r"^calls=(\d+)", line)
            if m and caller_of_next_calls is not None:
                calls[caller_of_next_calls] += int(m.group(1))
                caller_of_next_calls = None

    product = re.compile(r"(Vornelle\.so|VornelleBench)$")
    return {names[i] for i, obj in object_of.items()
            if obj and product.search(obj) and i in names and calls[i] >= min_calls}


def generate(library, outputs, min_calls):
    wanted = set()
    for path in outputs:
        wanted |= counted_functions(path, min_calls)

    chosen, seen = [], set()
    for mangled, _, _, demangled in library_functions(library):
        if (demangled in wanted or mangled in wanted) and mangled not in seen:
            seen.add(mangled)
            chosen.append((mangled, demangled))

    # The wrapper's entry first, then the processor's block, then the rest by name.
    def rank(item):
        name = item[1]
        return (0 if "JuceVST3Component" in name else 1 if "processBlock" in name else 2, name)

    for mangled, _ in sorted(chosen, key=rank):
        print(mangled)
    print(f"{len(chosen)} functions of {len(wanted)} counted", file=sys.stderr)


def check(library, list_path):
    listed = [line.strip() for line in open(list_path) if line.strip()]
    found = {}
    for mangled, address, size, _ in library_functions(library):
        if mangled in listed and size > 0:
            found[mangled] = (address, size)

    pages = set()
    for address, size in found.values():
        pages.update(range(address // PAGE, (address + size - 1) // PAGE + 1))
    needed = sum(size for _, size in found.values()) // PAGE + 3

    print(f"{len(found)} of {len(listed)} listed functions, in {len(pages)} pages ({needed} at most)")
    if len(found) * 10 < len(listed) * 9:
        print("fewer than nine in ten listed functions are in the library: the list is out of date "
              "(tools/audio-thread-symbols.py generate)")
        return 1
    if len(pages) > needed:
        print("the audio-thread code is spread over the library's text")
        return 1
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "generate":
        min_calls = 100
        if "--min-calls" in argv:
            at = argv.index("--min-calls")
            min_calls = int(argv[at + 1])
            argv = argv[:at] + argv[at + 2:]
        generate(argv[1], argv[2:], min_calls)
        return 0
    if len(argv) == 3 and argv[0] == "check":
        return check(argv[1], argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
