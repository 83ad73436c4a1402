#!/usr/bin/python3
"""A script whose output goes into a pipe nobody reads any more ends as
SIGPIPE ends a process, at the first write that fails: standard output,
standard error, a File-Handle on the pipe, and output made inside a
transfer's callback (where libcurl's own guard used to swallow the error
and let the script run on), and libcurl's own writes through the module: a
body file, a header file and its verbose output.

Usage: closed_pipe.py TARSK
"""

import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

TARSK = sys.argv[1]
failures = []


class Body(http.server.BaseHTTPRequestHandler):
    """Answers every GET with 1 MiB, for the URL stream cases."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        self.wfile.write(b"u" * (1 << 20))

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Body)
threading.Thread(target=server.serve_forever, daemon=True).start()
URL = "http://127.0.0.1:%d/body" % server.server_address[1]


def run_into_closed_pipe(code, which, scratch):
    """Runs tarsk -r code with `which` ("stdout" or "stderr") a pipe whose
    reading end is already closed; the other stream goes to /dev/null."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    streams[which] = write_end
    env = dict(os.environ, SCRATCH_DIR=scratch)
    try:
        return subprocess.run([TARSK, "-s", "url_streams=1", "-r", code], stdin=subprocess.DEVNULL,
                              env=env,
                              timeout=60, **streams).returncode
    except subprocess.TimeoutExpired:
        return "still running after 60 s"
    finally:
        os.close(write_end)


with tempfile.TemporaryDirectory() as scratch:
    body = os.path.join(scratch, "body.bin")
    with open(body, "wb") as f:
        f.write(b"b" * 65536)
    marker = os.path.join(scratch, "ran-on")
    cases = [
        ("echo", "stdout", 'while (true) { echo repeat("x", 1000), "\\n"; }'),
        ("warnings", "stderr", "while (true) { curl_init(1, 2); }"),
        ("a File-Handle on the pipe", "stdout",
         'f = fopen("/dev/stdout", "w"); while (true) { fwrite(f, repeat("x", 1000)); }'),
        ("echo from a write callback", "stdout",
         'function cb(ch, d) { echo d; return len(d); }'
         ' ch = curl_init("file://%s"); curl_setopt(ch, CURLOPT_WRITEFUNCTION, "cb");'
         ' for (i = 0; i < 200; i += 1) { curl_exec(ch); }'
         ' write_file(env("SCRATCH_DIR") . "/ran-on", "yes");' % body),
    ]
    # A URL stream's bytes echoed as they are read, and echo from its
    # notifier, which runs inside the transfer.
    cases += [
        ("a URL stream's bytes", "stdout",
         'for (i = 0; i < 100; i += 1) { f = fopen("%s", "r");'
         ' while (!feof(f)) { echo fread(f, 8192); } fclose(f); }'
         ' write_file(env("SCRATCH_DIR") . "/ran-on", "yes");' % URL),
        ("echo from a URL stream's notifier", "stdout",
         'function note(c, s, m, mc, now, max) { echo repeat("n", 1000); }'
         ' for (i = 0; i < 100; i += 1) { f = fopen("%s", "r", stream_context([], "note"));'
         ' while (!feof(f)) { fread(f, 8192); } fclose(f); }'
         ' write_file(env("SCRATCH_DIR") . "/ran-on", "yes");' % URL),
    ]
    # libcurl writing through the module: a body file, a header file and its
    # verbose output (CURLOPT_STDERR), each a File-Handle on the pipe.
    for label, option in [("a body file", "CURLOPT_FILE"),
                          ("a header file", "CURLOPT_WRITEHEADER"),
                          ("libcurl's verbose output", "CURLOPT_STDERR")]:
        cases.append((label + " on the pipe", "stdout",
                      'f = fopen("/dev/stdout", "w"); ch = curl_init("file://%s");'
                      ' curl_setopt(ch, CURLOPT_RETURNTRANSFER, %s != CURLOPT_FILE);'
                      ' curl_setopt(ch, CURLOPT_VERBOSE, 1); curl_setopt(ch, %s, f);'
                      ' for (i = 0; i < 1000; i += 1) { curl_exec(ch); }'
                      ' write_file(env("SCRATCH_DIR") . "/ran-on", "yes");'
                      % (body, option, option)))
    for label, which, code in cases:
        if os.path.exists(marker):
            os.remove(marker)
        got = run_into_closed_pipe(code, which, scratch)
        ok = got == -signal.SIGPIPE and not os.path.exists(marker)
        print("%s: %s into a closed %s (%s)" % ("ok" if ok else "FAILED", label, which, got))
        if not ok:
            failures.append(label)

print("%d passed, %d failed" % (len(cases) - len(failures), len(failures)))
sys.exit(1 if failures else 0)
