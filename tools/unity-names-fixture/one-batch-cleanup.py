#!/usr/bin/env python3
"""Checks that the one-batch compile check (check-unity-names.py --compile) leaves no batch file and no compiler
behind however it ends: by itself (one order of the compiler's fixture fails, the other compiles; it starts with a
folder that a killed earlier check left, which it must empty), or stopped by SIGTERM (a test's timeout, a kill) or
SIGINT (^C) while its compilers run. Each case runs in a temporary folder of its own.

    one-batch-cleanup.py <C++ compiler>

Run with --compiler FOLDER it plays a compiler that does not end before the check has given up waiting for it: it
notes its process id in FOLDER and waits.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(os.path.dirname(HERE), "check-unity-names.py")
FIXTURE = os.path.join(HERE, "compile")
HANG_LIMIT = 600   # seconds: only a hang waits that long


def wait_for(condition, what):
    end = time.monotonic() + HANG_LIMIT
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("waited %d s for %s" % (HANG_LIMIT, what))
        time.sleep(0.05)


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def run_case(name, compiler, stop):
    """Runs the check on the compiler's fixture in a folder of its own; returns what went wrong (empty: nothing)."""
    with tempfile.TemporaryDirectory(prefix="one-batch-cleanup-") as folder:
        started = os.path.join(folder, "compilers")
        os.makedirs(started)
        source = os.path.join(FIXTURE, "MacroFirst.cpp")
        command = [compiler, "-std=c++17"] if stop is None else [sys.executable, os.path.abspath(__file__), "--compiler", started]
        commands = os.path.join(folder, "compile_commands.json")
        with open(commands, "w") as f:
            json.dump([{"directory": folder, "file": source, "arguments": command + ["-o", "MacroFirst.o", "-c", source]}], f)
        batches = os.path.join(folder, "unity-one-batch")
        os.makedirs(batches)
        with open(os.path.join(batches, "left-by-a-killed-check.cxx"), "w") as f:
            f.write("#error a batch file of an earlier check\n")

        # Both orders at once; SIGINT as a terminal sends it, whatever this process was started with.
        check = subprocess.Popen([sys.executable, CHECK, "--compile", commands, os.path.join(FIXTURE, "compile-fixture.txt")],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 env=dict(os.environ, VORNELLE_JOBS="2"),
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            if stop is not None:
                wait_for(lambda: len(os.listdir(started)) == 2 or check.poll() is not None, "both compilers to start")
                check.send_signal(stop)
            try:
                output, _ = check.communicate(timeout=HANG_LIMIT)
            except subprocess.TimeoutExpired:
                return ["%s: the check did not end within %d s" % (name, HANG_LIMIT)]
            pids = [int(p) for p in os.listdir(started)]
            problems = []
            if stop is None and "compile-fixture: 2 batched sources, 1 problems" not in output:
                problems.append("the check did not run to its end:\n" + output)
            if stop is not None and len(pids) != 2:
                problems.append("%d compilers started, not 2:\n%s" % (len(pids), output))
            if os.path.exists(batches):
                problems.append("it left %s: %s" % (batches, sorted(os.listdir(batches))))
            for pid in pids:
                wait_for(lambda: gone(pid), "compiler %d to end" % pid)
            return ["%s: %s" % (name, p) for p in problems]
        finally:
            if check.poll() is None:
                check.kill()
                check.wait()
            for pid in (int(p) for p in os.listdir(started)):
                if not gone(pid):
                    os.kill(pid, signal.SIGKILL)


def main(argv):
    if len(argv) > 2 and argv[1] == "--compiler":
        open(os.path.join(argv[2], str(os.getpid())), "w").close()
        time.sleep(2 * HANG_LIMIT)
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    for name, stop in (("ending by itself", None), ("stopped by SIGTERM", signal.SIGTERM), ("stopped by SIGINT", signal.SIGINT)):
        problems += run_case(name, argv[1], stop)
    for p in problems:
        print(p)
    print("%d ways of ending checked, %d problems" % (3, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
