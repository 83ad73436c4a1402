#!/usr/bin/python3
"""The README's fuzzing budget follows from the code: the target list of
tools/fuzz.sh and the seconds per target that tools/test.sh gives it.
Usage: check_fuzz_budget.py ROOT
"""
import os
import re
import sys

root = sys.argv[1]
with open(os.path.join(root, "tools", "fuzz.sh")) as f:
    script = f.read()
targets = re.search(r"^targets=\(([^)]*)\)", script, re.M).group(1).split()
with open(os.path.join(root, "tools", "test.sh")) as f:
    seconds = int(re.search(r"tools/fuzz\.sh \"\$\{TARSK_FUZZ_SECONDS:-(\d+)\}\"", f.read()).group(1))
total = len(targets) * seconds
minutes = "%d minutes" % (total // 60) if total % 60 == 0 else "%d seconds" % total
expected = "%d seconds per target (%d targets, %s of fuzzing)" % (seconds, len(targets), minutes)

with open(os.path.join(root, "README.md")) as f:
    readme = " ".join(f.read().split())
if expected not in readme:
    print("README.md should say %r: tools/fuzz.sh runs %s for %d seconds each"
          % (expected, " ".join(targets), seconds))
    sys.exit(1)
print("ok: %s" % expected)
