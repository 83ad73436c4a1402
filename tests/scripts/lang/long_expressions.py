#!/usr/bin/python3
"""Scripts too long for a golden file: a chain of operators millions of
terms long and deep calls that each evaluate a long chain end with a fatal
error and exit code 1 (never a crash), with what was echoed before it on
standard output; a 100,000-branch elseif chain is one statement and runs.

Usage: long_expressions.py TARSK
"""

import os
import subprocess
import sys
import tempfile

TARSK = sys.argv[1]


def chain(n, op="+"):
    return f" {op} ".join(["1"] * n)


def elseifs(n):
    return "if (x == 0) { }" + "".join(f" elseif (x == {i}) {{ echo {i}, \" \"; }}"
                                       for i in range(1, n))


DEEP = "function f(n) { if (n == 0) { return 0; } return f(n - 1) + %s; }" % chain(9000)

# (what, script, standard output, a line of standard error, exit code)
CASES = [
    ("a chain just under the limit", "echo %s, \"\\n\";" % chain(9000), "9000\n", "", 0),
    ("an && chain just under the limit", "echo %s, \"\\n\";" % chain(9000, "&&"), "1\n", "", 0),
    ("a 2,000,000-term chain", "echo 1;\nx = %s;\n" % chain(2000000), "",
     "2: error: syntax error, nesting too deep\n", 1),
    ("an index chain", "a = [];\nx = a%s;\n" % ("[0]" * 20000), "",
     "2: error: syntax error, nesting too deep\n", 1),
    ("deep calls of a long chain", 'echo "before\\n";\n%s\necho f(5000);\n' % DEEP, "before\n",
     "2: error: Nesting level too deep - expression too long?\n  f() called at ", 1),
    ("a long elseif chain", "x = 99999;\n%s\necho \"done\";\n" % elseifs(100000), "99999 done", "", 0),
]

failures = []
with tempfile.TemporaryDirectory() as scratch:
    for what, source, out, err_end, code in CASES:
        path = os.path.join(scratch, "long.tk")
        with open(path, "w") as f:
            f.write(source)
        r = subprocess.run([TARSK, path], capture_output=True, timeout=240)
        got = (r.returncode, r.stdout.decode(), r.stderr.decode())
        if got[0] != code or got[1] != out or err_end not in got[2] or (
                not err_end and got[2]):
            failures.append(f"{what}: exit {got[0]}, stdout {got[1][:80]!r}, "
                            f"stderr {got[2][-200:]!r}")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
