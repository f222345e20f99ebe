#!/usr/bin/env python3
"""Checks that the one-batch compile check (check-unity-names.py --compile) reads a header the build gives with
-include as text, never its precompiled form: while the tests run, the build may still be writing that form
(header.gch beside the header), and a compiler that met it half-written would fail the check for nothing. Here
the precompiled form is made by the compiler and cut short, as a build writing it leaves it for a moment; the
compiler's fixture must then fail in one order only, as it does without any precompiled header.

    one-batch-pch.py <C++ compiler>
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(os.path.dirname(HERE), "check-unity-names.py")
FIXTURE = os.path.join(HERE, "compile")


def main(compiler):
    with tempfile.TemporaryDirectory(prefix="one-batch-pch-") as folder:
        header = os.path.join(folder, "cmake_pch.hxx")
        with open(header, "w") as f:
            f.write("#include <vector>\n")
        flags = ["-std=c++17", "-Winvalid-pch", "-include", header]
        subprocess.run([compiler, "-std=c++17", "-x", "c++-header", header, "-o", header + ".gch"], check=True)
        size = os.path.getsize(header + ".gch")
        os.truncate(header + ".gch", size // 2)

        source = os.path.join(FIXTURE, "MacroFirst.cpp")
        commands = os.path.join(folder, "compile_commands.json")
        with open(commands, "w") as f:
            json.dump([{"directory": folder, "file": source,
                        "arguments": [compiler] + flags + ["-o", "MacroFirst.o", "-c", source]}], f)
        check = subprocess.run([sys.executable, CHECK, "--compile", commands, os.path.join(FIXTURE, "compile-fixture.txt")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        expected = "compile-fixture: 2 batched sources, 1 problems"
        if expected not in check.stdout or "precompiled" in check.stdout:
            print("the check did not read the header as text:\n" + check.stdout)
            return 1
        print(check.stdout)
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
