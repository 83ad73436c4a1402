#!/usr/bin/python3
"""Runs every example of the reference against the test servers.

An example is a fenced block whose info string starts with `tarsk`; words
after it are tarsk options (`-s safe_mode=1`) or `exit=N`. It runs as
example.tk with tarsk --strict in a fresh folder, the servers' variables
exported. A fenced `output` block right after it is its expected standard
output, a `stderr` block its expected diagnostics; without a `stderr` block
it must print none. Server URLs and folders read as $NAME in both. The exit
code must be N, else 1 when the diagnostics hold an error, else 0.

Usage: check_examples.py --tarsk TARSK --env-file ENV FILE.md...
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from server_env import read_env  # noqa: E402

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*\n", re.S | re.M)


def masked_names(env):
    return [n for n in env if n.endswith("_URL") or n.endswith("_DIR") or n.startswith("HTTPS_")]


def mask(text, env):
    for name in sorted(masked_names(env), key=lambda n: -len(env[n])):
        if env[name]:
            text = text.replace(env[name], "$" + name)
    return text


def examples(path):
    """(line, options, code, expected stdout or None, expected stderr or None)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = [(text.count("\n", 0, m.start()) + 1, m.group(1).split(), m.group(2), m.start(),
               m.end()) for m in FENCE.finditer(text)]
    found = []
    for i, (line, info, body, _, end) in enumerate(blocks):
        if not info or info[0] != "tarsk":
            continue
        expected = {"output": None, "stderr": None}
        j = i + 1
        # Expected blocks follow the example directly (blank lines and one
        # short line of prose such as "prints:" may stand between).
        while j < len(blocks) and blocks[j][1][:1] and blocks[j][1][0] in expected:
            gap = text[end:blocks[j][3]]
            if gap.count("\n") > 3:
                break
            expected[blocks[j][1][0]] = blocks[j][2]
            end = blocks[j][4]
            j += 1
        found.append((line, info[1:], body, expected["output"], expected["stderr"]))
    return found


def run(tarsk, env, words, body):
    options = [w for w in words if not w.startswith("exit=")]
    with tempfile.TemporaryDirectory(prefix="tarsk-doc-") as folder:
        with open(os.path.join(folder, "example.tk"), "w", encoding="utf-8") as f:
            f.write(body)
        p = subprocess.run([tarsk, "--strict"] + options + ["example.tk"], cwd=folder, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return (p.returncode, p.stdout.decode("utf-8", "backslashreplace"),
                p.stderr.decode("utf-8", "backslashreplace").replace(folder, "$FOLDER"))


def diff(label, expected, actual):
    return "".join(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                        "expected " + label, "actual " + label))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tarsk", required=True)
    parser.add_argument("--env-file", required=True)
    parser.add_argument("files", nargs="+")
    opts = parser.parse_args()
    opts.tarsk = os.path.abspath(opts.tarsk)
    servers = read_env(opts.env_file)
    env = dict(os.environ, **servers)
    env.pop("TARSK_MODULE_DIR", None)
    for name in ("no_proxy", "NO_PROXY"):
        env[name] = ",".join(filter(None, [env.get(name), "127.0.0.1", "localhost"]))
    failures = count = 0
    for path in opts.files:
        for line, words, body, out, err in examples(path):
            count += 1
            label = "%s:%d" % (os.path.relpath(path), line)
            code, got_out, got_err = run(opts.tarsk, env, words, body)
            got_out, got_err = mask(got_out, servers), mask(got_err, servers)
            want_code = next((int(w[5:]) for w in words if w.startswith("exit=")),
                             1 if err and ": error: " in err else 0)
            problems = []
            if code != want_code:
                problems.append("exit code %d, expected %d" % (code, want_code))
            if out is not None and got_out != out:
                problems.append(diff("output", out, got_out))
            if got_err != (err or ""):
                problems.append(diff("stderr", err or "", got_err))
            print("%s: %s" % ("ok" if not problems else "FAILED", label))
            for p in problems:
                print("    " + p.replace("\n", "\n    ").rstrip())
            failures += bool(problems)
    print("%d examples, %d failed" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
