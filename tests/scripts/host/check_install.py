#!/usr/bin/python3
"""cmake --install into a fresh prefix gives a tarsk that finds its module:
P/bin/tarsk runs a transfer with the installed curl.so (a file: URL, so no
server is needed), and the README, the reference and the examples are installed beside it.

Usage: check_install.py BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

BUILD = sys.argv[1]

with tempfile.TemporaryDirectory() as prefix:
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    body = os.path.join(prefix, "body.txt")
    with open(body, "w") as f:
        f.write("installed\n")
    env = dict(os.environ)
    env.pop("TARSK_MODULE_DIR", None)
    code = ('ch = curl_init("file://" . argv[1]); curl_setopt(ch, CURLOPT_RETURNTRANSFER, 1);'
            ' echo curl_exec(ch);')
    p = subprocess.run([os.path.join(prefix, "bin", "tarsk"), "--strict", "-r", code, body],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    problems = []
    if (p.returncode, p.stdout, p.stderr) != (0, b"installed\n", b""):
        problems.append("P/bin/tarsk gave %d %r %r" % (p.returncode, p.stdout, p.stderr))
    for doc in ("README.md", "docs/functions.md", "docs/options.md", "examples/fetch.tk"):
        if not os.path.isfile(os.path.join(prefix, "share", "doc", "tarsk", doc)):
            problems.append("share/doc/tarsk/%s not installed" % doc)
    for problem in problems:
        print("FAILED: " + problem)
    if not problems:
        print("ok: installed tarsk runs a transfer with its module; README, docs and examples installed")
    sys.exit(1 if problems else 0)
