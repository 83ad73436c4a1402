#!/usr/bin/python3
"""STDIN, STDOUT and STDERR when standard output and standard error are one
regular file (`tarsk x.tk > log 2>&1`): nothing already in the file is lost
(no stream is opened anew, so nothing truncates it), and what echo,
fwrite(STDOUT), fwrite(STDERR), a diagnostic and a transfer writing to
STDOUT produce lands in the order the script made it. Then
examples/download.tk run the same way keeps the log's earlier lines, its
progress bar and its report.

Usage: standard_streams.py TARSK STATIC_URL_ENV_FILE
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers"))
from server_env import with_servers  # noqa: E402

TARSK, ENV_FILE = sys.argv[1], sys.argv[2]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
failures = []

ORDER = r'''
echo "1 echo\n";
fwrite(STDOUT, "2 fwrite STDOUT\n");
fwrite(STDERR, "3 fwrite STDERR\n");
echo "4 echo\n";
copy = STDERR;
fclose(copy);
fclose(STDOUT);
ch = curl_init("file://" . argv[1]);
curl_setopt(ch, CURLOPT_FILE, STDOUT);
curl_exec(ch);
curl_close(ch);
fwrite(STDERR, "6 STDERR still open\n");
echo fread(STDIN, 100);
echo [];
echo "\n8 echo\n";
'''

EXPECTED = ("before\n1 echo\n2 fwrite STDOUT\n3 fwrite STDERR\n4 echo\n5 transfer body\n"
            "6 STDERR still open\n7 from STDIN\n{script}:14: notice: Array to string conversion\n"
            "Array\n8 echo\n")


def run_into_log(log, args, stdin=b"", env=None):
    """Runs tarsk with standard output and error both on log, a file that
    already holds one line; returns the exit code and the file's text."""
    with open(log, "wb") as f:
        f.write(b"before\n")
        f.flush()
        r = subprocess.run([TARSK] + args, input=stdin, stdout=f, stderr=f, env=env,
                           timeout=120)
    with open(log, "rb") as f:
        return r.returncode, f.read().decode()


with tempfile.TemporaryDirectory() as scratch:
    script = os.path.join(scratch, "order.tk")
    with open(script, "w") as f:
        f.write(ORDER.lstrip("\n"))
    body = os.path.join(scratch, "body.txt")
    with open(body, "w") as f:
        f.write("5 transfer body\n")
    code, text = run_into_log(os.path.join(scratch, "log"), [script, body], b"7 from STDIN\n")
    if code != 0 or text != EXPECTED.format(script=script):
        failures.append(f"order: exit {code}, log {text!r}")

    env = with_servers(ENV_FILE)
    code, text = run_into_log(os.path.join(scratch, "log"), [
        os.path.join(ROOT, "examples", "download.tk"), env["STATIC_URL"] + "/1m.bin",
        os.path.join(scratch, "1m.bin")
    ], env=env)
    for want in ("before\n", "] 100%", "\nsaved ", "matches SHA256SUMS\n"):
        if want not in text or (want == "before\n" and not text.startswith(want)):
            failures.append(f"download.tk: exit {code}, {want!r} missing from {text[-300:]!r}")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
