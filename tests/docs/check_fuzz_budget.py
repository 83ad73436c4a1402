#!/usr/bin/python3
"""The README's fuzzing budget follows from the code: the seconds per target
that tools/test.sh gives tools/fuzz.sh, and the targets are named by where
they are listed (the build's add_fuzzer rows), not counted again.
Usage: check_fuzz_budget.py ROOT
"""
import os
import re
import sys

root = sys.argv[1]
with open(os.path.join(root, "tools", "test.sh")) as f:
    seconds = int(re.search(r"tools/fuzz\.sh \"\$\{TARSK_FUZZ_SECONDS:-(\d+)\}\"", f.read()).group(1))
expected = "%d seconds per target" % seconds

with open(os.path.join(root, "README.md")) as f:
    readme = " ".join(f.read().split())
problems = []
if expected not in readme:
    problems.append("README.md should say %r, as tools/test.sh runs tools/fuzz.sh" % expected)
if re.search(r"\d+ targets", readme):
    problems.append("README.md counts the fuzz targets: name tests/fuzz/CMakeLists.txt instead")
for p in problems:
    print(p)
if problems:
    sys.exit(1)
print("ok: %s" % expected)
