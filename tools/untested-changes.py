#!/usr/bin/env python3
"""Lists the product lines added since a commit that no test runs.

    tools/untested-changes.py <commit> [--build build-cov] [--no-run] [--ctest "ctest arguments"]

Builds the tests with line counting (gcc's --coverage, in their own build folder, build-cov by default),
runs the whole suite there (the programs the tests start count too, as long as they end rather than
being killed), and prints each added line of the product (core, params, editor, controls, online,
library, filters) that holds code which never ran, grouped by file. Every break of such a line passes the
suite: it is the first place to look for a missing test, before tools/break-changes.py, which finds the
lines that run but whose result no test checks. --no-run only reads the counts of the last run.
"""
import argparse
import collections
import glob
import importlib.util
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

spec = importlib.util.spec_from_file_location("break_changes", os.path.join(ROOT, "tools", "break-changes.py"))
break_changes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(break_changes)


def configure_and_build(build):
    flags = "-O1 -DNDEBUG --coverage"
    if not os.path.isfile(os.path.join(ROOT, build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=" + flags,
                        "-DCMAKE_C_FLAGS_RELEASE=" + flags] +
                       ["-DCMAKE_%s_LINKER_FLAGS=--coverage" % kind for kind in ("EXE", "SHARED", "MODULE")],
                       check=True, stdout=subprocess.DEVNULL)
    # The compiler cache would hand back objects whose counts belong to another folder.
    env = dict(os.environ, CCACHE_DISABLE="1")
    jobs = os.environ.get("VORNELLE_JOBS", str(os.cpu_count()))
    subprocess.run(["cmake", "--build", os.path.join(ROOT, build), "--parallel", jobs, "--target", "VornelleTests"],
                   check=True, env=env)


def line_counts(build):
    """{source path relative to the checkout: {line: times run}}, the most any one object saw."""
    counts = collections.defaultdict(dict)
    by_folder = collections.defaultdict(list)
    for gcda in glob.glob(os.path.join(ROOT, build, "**", "*.gcda"), recursive=True):
        by_folder[os.path.dirname(gcda)].append(gcda)
    for folder, files in by_folder.items():
        out = subprocess.run(["gcov", "--json-format", "--stdout", "-o", folder] + files, cwd=folder,
                             capture_output=True, text=True).stdout
        for text in out.splitlines():
            if not text.startswith("{"):
                continue
            for f in json.loads(text).get("files", []):
                path = os.path.relpath(os.path.realpath(os.path.join(folder, f["file"])), ROOT)
                seen = counts[path]
                for line in f["lines"]:
                    n = line["line_number"]
                    seen[n] = max(seen.get(n, 0), line["count"])
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base")
    parser.add_argument("--build", default="build-cov")
    parser.add_argument("--no-run", action="store_true")
    parser.add_argument("--ctest", default="")
    args = parser.parse_args()

    if not args.no_run:
        configure_and_build(args.build)
        for gcda in glob.glob(os.path.join(ROOT, args.build, "**", "*.gcda"), recursive=True):
            os.remove(gcda)
        # Failures are reported by the suite itself; the counts are read either way.
        subprocess.run([os.path.join(ROOT, "tools", "ctest.sh"), os.path.join(ROOT, args.build)] + args.ctest.split())

    counts = line_counts(args.build)
    never, run_lines, by_file = 0, 0, collections.defaultdict(list)
    for path, number, text in break_changes.added_lines(args.base):
        if break_changes.code_part(text) is None or number not in counts.get(path, {}):
            continue
        if counts[path][number] == 0:
            never += 1
            by_file[path].append((number, text.strip()))
        else:
            run_lines += 1
    for path in sorted(by_file):
        print(path)
        for number, text in by_file[path]:
            print("  %5d  %s" % (number, text))
    print("\n%d added code lines ran in the suite, %d never ran" % (run_lines, never))
    return 1 if never else 0


if __name__ == "__main__":
    sys.exit(main())
