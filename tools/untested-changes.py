#!/usr/bin/env python3
"""Lists the product lines added since a commit that no test runs.

    tools/untested-changes.py <commit> [--folders F ...] [--build build-cov] [--no-run] [--ctest "ctest arguments"]

Builds the tests with line counting (gcc's --coverage, in their own build folder, build-cov by default),
runs the suite there (the programs the tests start count too, as long as they end rather than being
killed; the tests that only read or compile the sources are left out, as in tools/break-changes.py), and
prints each added line of the product (core, params, editor, controls, online, library, filters, or those
given to --folders) that holds code which never ran, grouped by file. Every break of such a line passes
the suite: it is the first place to look for a missing test, before tools/break-changes.py, which finds
the lines that run but whose result no test checks. --no-run only reads the counts of the last run.
With git's empty tree as the commit (4b825dc642cb6eb9a060e54bf8d69288fbee4904) it lists every line never run.

The build is made for a loaded machine: its own build type (Coverage) compiles everything at -O0 (the tests'
own sources keep their -O1), and only the functions of the product's own sources count lines (gcc's
-fprofile-filter-files, given through a specs file in the build folder: JUCE, the tests and the system's
headers are compiled without counters), in unity batches as the Release build. The compiler cache serves
it: ccache keys an object compiled with --coverage by the folder its counts go to, so only an earlier build
of the same folder is reused. Paths stay absolute (no
CCACHE_BASEDIR), as the filter matches the sources by their full paths.
"""
import argparse
import collections
import glob
import importlib.util
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

spec = importlib.util.spec_from_file_location("break_changes", os.path.join(ROOT, "tools", "break-changes.py"))
break_changes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(break_changes)


def coverage_flags(build):
    """The compiler's flags of the build: no optimisation, and counters only in the functions of the product's
    own sources. Those are chosen by regular expressions over their full paths (one per folder), which a specs
    file in the build folder gives the compiler proper: ccache caches no compile given -fprofile-filter-files on
    the command line (it runs the compiler itself), but takes a specs file, known by its size and time (so the
    file is written only when it changes)."""
    # A specs file splits at white space and reads | and % itself: any character matches those.
    root = "".join("." if c in " \t|;%" else "\\" + c if c in "^\\" else "[%s]" % c if c in "][.$*+?(){}" else c
                   for c in ROOT)
    text = "*cc1plus:\n+ -fprofile-filter-files=%s\n\n" % ";".join("^%s/%s/" % (root, d) for d in break_changes.PRODUCT)
    specs = os.path.join(ROOT, build, "line-counts.specs")
    os.makedirs(os.path.dirname(specs), exist_ok=True)
    if not os.path.isfile(specs) or open(specs).read() != text:
        with open(specs, "w") as f:
            f.write(text)
    return "-O0 -DNDEBUG --coverage " + shlex.quote("-specs=" + specs)


def configure_and_build(build):
    flags = coverage_flags(build)
    subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, build), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Coverage", "-DCMAKE_CXX_FLAGS_COVERAGE=" + flags, "-DCMAKE_C_FLAGS_COVERAGE=" + flags] +
                   ["-DCMAKE_%s_LINKER_FLAGS_COVERAGE=--coverage" % kind for kind in ("EXE", "SHARED", "MODULE")],
                   check=True, stdout=subprocess.DEVNULL)
    # Paths stay absolute (no CCACHE_BASEDIR): the filter matches the sources by their full paths. The batches
    # read a precompiled header, which ccache takes with the same sloppiness as tools/build.sh gives it.
    env = dict(os.environ, CCACHE_BASEDIR="", CCACHE_SLOPPINESS=os.environ.get("CCACHE_SLOPPINESS", "pch_defines,time_macros"))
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
            data = json.loads(text)
            for f in data.get("files", []):
                path = os.path.relpath(os.path.realpath(os.path.join(data.get("current_working_directory", folder), f["file"])), ROOT)
                seen = counts[path]
                for line in f["lines"]:
                    n = line["line_number"]
                    seen[n] = max(seen.get(n, 0), line["count"])
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base")
    parser.add_argument("--folders", nargs="+", choices=break_changes.PRODUCT, default=break_changes.PRODUCT)
    parser.add_argument("--build", default="build-cov")
    parser.add_argument("--no-run", action="store_true")
    parser.add_argument("--ctest", default="")
    args = parser.parse_args()

    if not args.no_run:
        configure_and_build(args.build)
        for gcda in glob.glob(os.path.join(ROOT, args.build, "**", "*.gcda"), recursive=True):
            os.remove(gcda)
        # Failures are reported by the suite itself; the counts are read either way.
        subprocess.run([os.path.join(ROOT, "tools", "ctest.sh"), os.path.join(ROOT, args.build)] +
                       break_changes.ctest_arguments(args.ctest, [break_changes.NOT_BEHAVIOUR]))

    counts = line_counts(args.build)
    never, run_lines, by_file = 0, 0, collections.defaultdict(list)
    for path, number, text in break_changes.added_lines(args.base, args.folders):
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
