#!/usr/bin/env python3
"""Breaks the product lines changed since a commit, one line at a time, and lists the breaks the suite lets
through.

    tools/break-changes.py <commit> [--folders F ...] [--build build] [--sample N] [--seed S] [--list]
                           [--breaks FILE] [--ctest "ctest arguments"]

Each break is one line changed one way: a condition inverted, a call or an assignment dropped, a comparison
moved by one (< and <=, > and >=), == and != or && and || swapped, two arguments swapped, a number or a
truth value changed. The product lines are the lines added since <commit> under the product's folders
(core, params, editor, controls, online, library, filters), or under those of them given to --folders.
--sample N takes N of the possible breaks at random (seeded by --seed; 14 by default), at most one per
line, taking another in the place of each that does not compile; --list only prints every possible break.
--breaks FILE applies written breaks instead, one per line: "path:line<TAB>the line as broken" (written,
for instance, by someone who has not read the tests).

Older code is broken the same way with git's empty tree as the commit: every line of the folders is then
an added line. For instance, 14 breaks anywhere in the controls and the editor:

    tools/break-changes.py 4b825dc642cb6eb9a060e54bf8d69288fbee4904 --folders controls editor

For each break: the file is changed, the build folder is built (as tools/build.sh does, without configuring
it again), and the suite runs until its first failure (tools/ctest.sh --stop-on-failure), less the tests
that no one-line break of the product's behaviour can fail (NOT_BEHAVIOUR: they read or compile the
sources, among them the one-batch compile check, which alone takes minutes). A break that does not compile
is left out, and so is one the compiler turns into the very same programs (the tests, the standalone
program, the plug-in and the test plug-ins byte for byte as before): it changes nothing, so no test could
catch it; another is drawn in its place.
A break counts as caught by a test only if that test passes without it: the first time a test fails under
a break, the file is put back, the build folder built again and that test run alone (once per test and
run; the verdict is kept). A test that fails without the break too is reported, catches nothing, is left
out of the rest of the run, and the break's suite runs again without it. The file is put back afterwards,
however the run ends, and the build folder built again. The survivors are printed at the end, with the
line and the break: each is a test to add, or a reason why the break changes nothing a user would notice.
"""
import argparse
import hashlib
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT = ["core", "params", "editor", "controls", "online", "library", "filters"]
# The tests (a ctest expression) whose outcome no one-line break of the product's behaviour changes: they read
# or compile the sources (the one-batch compile check takes minutes), check the tools on fixtures of their own,
# or check the plug-in's layout.
NOT_BEHAVIOUR = r"^(UnityBuild|TestsBySuite|PluginLayout)\."


def added_lines(base, folders=PRODUCT):
    diff = subprocess.run(["git", "diff", "-U0", "--no-color", base, "--"] + list(folders),
                          cwd=ROOT, check=True, capture_output=True, text=True).stdout
    path, number, found = None, 0, []
    for line in diff.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@"):
            number = int(re.match(r"@@ -\S+ \+(\d+)", line).group(1))
        elif line.startswith("+") and path and re.search(r"\.(cpp|h)$", path):
            found.append((path, number, line[1:]))
            number += 1
    return found


def code_part(text):
    """The line without a trailing comment, or None for a line that is no code worth breaking."""
    stripped = text.strip()
    if not stripped or stripped.startswith(("//", "/*", "*", "#")) or stripped in ("{", "}", "};", "});"):
        return None
    return re.sub(r"\s*//.*$", "", text.rstrip()) if '"' not in text else text.rstrip()


def outside_strings(text, start):
    return text[:start].count('"') % 2 == 0 and text[:start].count("'") % 2 == 0


def balanced_end(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        if depth == 0:
            return i
    return -1


def breaks_of(text):
    """Every break of one line: (what, the line as broken)."""
    code = code_part(text)
    if code is None:
        return []
    out = []
    indent = re.match(r"\s*", code).group(0)

    m = re.search(r"\b(if|while)\s*\(", code)
    if m:
        close = balanced_end(code, m.end() - 1)
        inner = code[m.end():close]
        if close > 0 and not re.match(r"\s*(const\s+)?auto\b", inner):
            out.append(("condition inverted", code[:m.end()] + "! (" + inner + ")" + code[close:]))

    for a, b in [(" == ", " != "), (" != ", " == "), (" <= ", " < "), (" >= ", " > "), (" < ", " <= "),
                 (" > ", " >= "), (" && ", " || "), (" || ", " && ")]:
        at = code.find(a)
        if at >= 0 and outside_strings(code, at) and not re.search(r"(template|std::\w+|juce::\w+)\s*<", code[:at + 2]):
            out.append((a.strip() + " made " + b.strip(), code[:at] + b + code[at + len(a):]))

    for word, other in [("true", "false"), ("false", "true")]:
        m = re.search(r"\b" + word + r"\b", code)
        if m and outside_strings(code, m.start()):
            out.append((word + " made " + other, code[:m.start()] + other + code[m.end():]))

    for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.])", code):
        if outside_strings(code, m.start()):
            n = int(m.group(1))
            out.append(("constant %d made %d" % (n, n + 1), code[:m.start()] + str(n + 1) + code[m.end():]))
            break

    for m in re.finditer(r"(?<![+\-]) ([+-]) 1\b", code):
        if outside_strings(code, m.start()):
            out.append(("'%s 1' left out" % m.group(1), code[:m.start()] + code[m.end():]))
            break

    statement = code.strip()
    is_call_or_assignment = (statement.endswith(";") and not statement.startswith(("return", "case", "default", "break", "continue"))
                             and (re.match(r"[\w:.\->\[\]()*& ]+\(.*\);$", statement) or re.match(r"[\w.\->\[\]*]+\s*([+\-*/|&]?=|\+\+|--)", statement)
                                  or re.match(r"(\+\+|--)\w", statement))
                             and not re.match(r"(const\s+)?(auto|int|bool|float|double|size_t|juce::\w+|std::\w+)[\s&*]", statement)
                             and statement.count("(") == statement.count(")"))
    if is_call_or_assignment:
        out.append(("statement dropped", indent + ";"))

    for m in re.finditer(r"\b\w+\s*\(", code):
        close = balanced_end(code, m.end() - 1)
        if close < 0 or not outside_strings(code, m.start()):
            continue
        depth, parts, current = 0, [], ""
        for ch in code[m.end():close]:
            depth += {"(": 1, ")": -1, "{": 1, "}": -1, "[": 1, "]": -1}.get(ch, 0)
            if ch == "," and depth == 0:
                parts.append(current)
                current = ""
            else:
                current += ch
        parts.append(current)
        if len(parts) == 2 and parts[0].strip() and parts[1].strip() and parts[0].strip() != parts[1].strip():
            out.append(("arguments swapped", code[:m.end()] + parts[1].strip() + ", " + parts[0].strip() + code[close:]))
            break
    return out


def run(command, log):
    with open(log, "a") as f:
        f.write("$ " + " ".join(command) + "\n")
        f.flush()
        return subprocess.run(command, cwd=ROOT, stdout=f, stderr=subprocess.STDOUT).returncode


def built_programs(build_dir):
    """One digest of every program and library the build folder holds, to tell a break that compiles to
    nothing new."""
    digest = hashlib.sha256()
    for folder, dirs, files in sorted(os.walk(os.path.join(ROOT, build_dir))):
        dirs.sort()
        if "CMakeFiles" in folder.split(os.sep) or os.sep + "breaks" in folder:
            continue
        for name in sorted(files):
            full = os.path.join(folder, name)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            if not (os.access(full, os.X_OK) or name.endswith((".so", ".a"))):
                continue
            digest.update(full.encode() + b"\0")
            with open(full, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
    return digest.hexdigest()


def failed_tests(log, start):
    """The test whose failure ended the ctest run logged from byte `start` on: the first to end failed. The run stops
    at it, and the tests still running then are ended and listed as failed too, though they had not failed: only
    the first is a verdict. All those listed when no test is seen ending failed (a run ended otherwise)."""
    with open(log) as f:
        f.seek(start)
        text = f.read()
    first = re.search(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*\*\*\*(?!Not Run)", text, re.M)
    if first:
        return [first.group(1)]
    listed = text.split("The following tests FAILED:")
    return re.findall(r"^\s*\d+ - (\S+) \(.*\)$", listed[-1], re.M) if len(listed) > 1 else []


def ctest_alone(name):
    """A ctest expression that matches that test name alone."""
    return "^" + re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", name) + "$"


def ctest_arguments(text, excluded):
    """The ctest arguments written in text, with the tests it excludes (-E) joined to those excluded."""
    words, kept, excluded = iter(shlex.split(text)), [], list(excluded)
    for w in words:
        if w in ("-E", "--exclude-regex"):
            excluded.append(next(words, ""))
        else:
            kept.append(w)
    return kept + (["-E", "|".join("(%s)" % e for e in excluded)] if excluded else [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base")
    parser.add_argument("--folders", nargs="+", choices=PRODUCT, default=PRODUCT)
    parser.add_argument("--build", default="build")
    parser.add_argument("--sample", type=int, default=14)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--breaks")
    parser.add_argument("--ctest", default="")
    args = parser.parse_args()

    if args.breaks:
        chosen = []
        with open(args.breaks) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    where, broken = line.rstrip("\n").split("\t", 1)
                    path, number = where.rsplit(":", 1)
                    chosen.append((path, int(number), "written break", broken))
    else:
        candidates = [(path, number, what, broken)
                      for path, number, text in added_lines(args.base, args.folders) for what, broken in breaks_of(text)]
        if args.list:
            for path, number, what, broken in candidates:
                print("%s:%d\t%s\t%s" % (path, number, what, broken.strip()))
            return 0
        random.Random(args.seed).shuffle(candidates)
        chosen, lines = [], set()
        for c in candidates:
            if (c[0], c[1]) not in lines:
                lines.add((c[0], c[1]))
                chosen.append(c)
        print("seed %d: %d breaks that build, of %d possible on %d lines" % (args.seed, args.sample, len(candidates), len(chosen)))

    log_dir = os.path.join(ROOT, args.build, "breaks")
    os.makedirs(log_dir, exist_ok=True)
    build = ["env", "VORNELLE_CONFIGURE=0", "VORNELLE_BUILD_DIR=" + args.build, "tools/build.sh", "--target", "VornelleTests"]
    excluded = [NOT_BEHAVIOUR]   # and the tests found failing without a break
    passes_unbroken = {}   # test name: whether it passed alone on the unbroken build
    results = []
    current = {}

    def tests():
        return ["tools/ctest.sh", args.build, "--stop-on-failure"] + ctest_arguments(args.ctest, excluded)

    def put_back(*_):
        for path, original in current.items():
            with open(os.path.join(ROOT, path), "w") as f:
                f.write(original)
        current.clear()

    def apply(path, text):
        full = os.path.join(ROOT, path)
        with open(full) as f:
            current.setdefault(path, f.read())
        with open(full, "w") as f:
            f.write(text)

    def unbroken_verdicts(names, log):
        """Runs each test not yet checked alone on the build without the break (put back and built again)."""
        todo = [n for n in names if n not in passes_unbroken]
        if todo:
            put_back()
            if run(build, log) != 0:
                raise SystemExit("the build folder no longer builds without the break: see " + log)
            for name in todo:
                passes_unbroken[name] = run(["tools/ctest.sh", args.build, "-R", ctest_alone(name)], log) == 0
        return [n for n in names if passes_unbroken[n]]

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if run(build, os.path.join(log_dir, "before.log")) != 0:
        print("the build folder does not build as it is: see " + os.path.join(log_dir, "before.log"))
        return 2
    unbroken = built_programs(args.build)
    try:
        for index, (path, number, what, broken) in enumerate(chosen, 1):
            if not args.breaks and sum(1 for r in results if r[4].startswith(("caught", "SURVIVED"))) >= args.sample:
                break
            with open(os.path.join(ROOT, path)) as f:
                lines = f.read().split("\n")
            if number > len(lines):
                results.append((path, number, what, broken, "line not found"))
                continue
            old = lines[number - 1]
            lines[number - 1] = broken
            broken_text = "\n".join(lines)
            apply(path, broken_text)
            log = os.path.join(log_dir, "break-%02d.log" % index)
            open(log, "w").close()
            print("[%d] %s:%d %s\n    was: %s\n    now: %s" % (index, path, number, what, old.strip(), broken.strip()), flush=True)
            if run(build, log) != 0:
                outcome = "does not build"
            elif built_programs(args.build) == unbroken:
                outcome = "builds the same programs as before"
            else:
                while True:
                    start = os.path.getsize(log)
                    if run(tests(), log) == 0:
                        outcome = "SURVIVED"
                        break
                    failed = failed_tests(log, start)
                    if not failed:
                        outcome = "the suite failed without naming a failed test"
                        break
                    catching = unbroken_verdicts(failed, log)
                    failing = [n for n in failed if n not in catching]
                    if failing:
                        print("    %s failed without the break too: %s nothing, and %s left out of the runs from now on"
                              % (", ".join(failing), "they catch" if len(failing) > 1 else "it catches",
                                 "they are" if len(failing) > 1 else "it is"), flush=True)
                        excluded.extend(ctest_alone(n) for n in failing)
                    if catching:
                        outcome = "caught by " + catching[0]
                        break
                    apply(path, broken_text)
                    if run(build, log) != 0:
                        raise SystemExit("the break no longer builds: see " + log)
            print("    " + outcome + " (" + log + ")", flush=True)
            results.append((path, number, what, broken, outcome))
            put_back()
    finally:
        put_back()
        run(build, os.path.join(log_dir, "restore.log"))

    built = [r for r in results if r[4].startswith(("caught", "SURVIVED"))]
    survivors = [r for r in built if r[4] == "SURVIVED"]
    print("\n%d of %d breaks that build were caught" % (len(built) - len(survivors), len(built)))
    for path, number, what, broken, _ in survivors:
        print("survived: %s:%d (%s): %s" % (path, number, what, broken.strip()))
    failing = sorted(n for n, passes in passes_unbroken.items() if not passes)
    if failing:
        print("failed without any break (left out of the runs after): " + ", ".join(failing))
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
