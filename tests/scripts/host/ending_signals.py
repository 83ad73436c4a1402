#!/usr/bin/python3
"""SIGINT, SIGTERM and SIGHUP during a transfer (easy, multi, URL stream)
end the command as exit(128 + the signal's number) would: the line the script echoed first (still in the
output buffer, stdout being a pipe) and the bytes it wrote to a file (still
in the C stream's buffer) survive, the transfer stops although the server
only stalls (no callback runs), and nothing after it runs. On a terminal,
standard output goes out line by line, and a signal ends a sleep().

Usage: ending_signals.py TARSK ENV_FILE
"""

import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers"))
from server_env import with_servers  # noqa: E402

TARSK, ENV_FILE = sys.argv[1], sys.argv[2]
failures = []

env = with_servers(ENV_FILE)

# The fault server sends the response head, then nothing for 60 s; the
# header function leaves a mark once the transfer is under way.
PRELUDE = r'''
dir = env("SCRATCH_DIR");
echo "started\n";
f = fopen(dir . "/body.txt", "w");
fwrite(f, "kept bytes\n");
function on_header(ch, line) { write_file(env("SCRATCH_DIR") . "/running", "1"); return len(line); }
ch = curl_init(env("FAULT_URL") . "/stall?seconds=60");
curl_setopt(ch, CURLOPT_FILE, f);
curl_setopt(ch, CURLOPT_HEADERFUNCTION, "on_header");
'''
EASY = PRELUDE + r'''
curl_exec(ch);
write_file(dir . "/ran-on", "1");
'''
MULTI = PRELUDE + r'''
mh = curl_multi_init();
curl_multi_add_handle(mh, ch);
running = 1;
while (running > 0) { curl_multi_exec(mh, running); curl_multi_select(mh, 5.0); }
write_file(dir . "/ran-on", "1");
'''


# A URL stream: fopen returns once the response head is in, fread waits.
STREAM = r'''
dir = env("SCRATCH_DIR");
echo "started\n";
f = fopen(dir . "/body.txt", "w");
fwrite(f, "kept bytes\n");
s = fopen(env("FAULT_URL") . "/stall?seconds=60", "r");
write_file(dir . "/running", "1");
fwrite(f, fread(s, 100));
write_file(dir . "/ran-on", "1");
'''


def wait_for(path, proc, seconds=30):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def signal_during_transfer(label, code, number, options=()):
    with tempfile.TemporaryDirectory() as scratch:
        run_env = dict(env, SCRATCH_DIR=scratch)
        proc = subprocess.Popen([TARSK] + list(options) + ["-r", code], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env)
        problems = []
        if not wait_for(os.path.join(scratch, "running"), proc):
            problems.append("the transfer never started")
        proc.send_signal(number)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            problems.append("still running 30 s after the signal")
        with open(os.path.join(scratch, "body.txt"), "rb") as f:
            body = f.read()
        if proc.returncode != 128 + number:
            problems.append("exit %s, expected %d" % (proc.returncode, 128 + number))
        if out != b"started\n":
            problems.append("stdout %r" % out)
        if body != b"kept bytes\n":
            problems.append("file %r" % body)
        if os.path.exists(os.path.join(scratch, "ran-on")):
            problems.append("the script ran on after the signal")
        if err:
            problems.append("stderr %r" % err)
        report(label, problems)


def terminal_lines_and_sleep():
    """stdout a terminal: the first line shows while the script sleeps, and
    SIGINT ends the sleep and the command with 130."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([TARSK, "-r", 'echo "first line\\n"; sleep(60); echo "after";'],
                            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 30
    while b"first line" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            seen += os.read(master, 1024)
    problems = [] if b"first line" in seen else ["the line did not show while the script ran"]
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        problems.append("sleep() went on after SIGINT")
    if proc.returncode != 130:
        problems.append("exit %s, expected 130" % proc.returncode)
    try:
        while select.select([master], [], [], 0.2)[0]:
            seen += os.read(master, 1024)
    except OSError:  # the terminal is gone with its last writer
        pass
    os.close(master)
    if b"after" in seen:
        problems.append("the script ran on after the signal")
    report("a terminal shows each line; SIGINT ends sleep()", problems)


def report(label, problems):
    print("%s: %s" % ("ok" if not problems else "FAILED", label))
    for p in problems:
        print("    " + p)
    if problems:
        failures.append(label)


for case in [
        ("SIGINT during curl_exec", EASY, signal.SIGINT),
        ("SIGTERM during curl_exec", EASY, signal.SIGTERM),
        ("SIGHUP during curl_exec", EASY, signal.SIGHUP),
        ("SIGTERM during a multi transfer", MULTI, signal.SIGTERM),
        ("SIGINT during a URL stream's read", STREAM, signal.SIGINT, ["-s", "url_streams=1"]),
]:
    signal_during_transfer(*case)
terminal_lines_and_sleep()

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
