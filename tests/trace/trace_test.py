#!/usr/bin/python3
"""The transfer trace (curl.trace) against the real test servers: the HAR
validates against the HAR 1.2 schema carried here; each hop of a redirect
is an entry; timings add up to the entry's time; a reused connection keeps
its id; credentials are masked unless asked for; a group's transfers
overlap; the trace is written after exit() in a write function, when the
output pipe closes and when SIGINT ends the request; a path outside
open_basedir is refused; the script's own verbose output, debug function and
header capture stay as they were.

Usage: trace_test.py TARSK SCHEMA   (TARSK_SERVERS_ENV names the servers' env file)
"""

import json
import os
import signal
import subprocess
import sys
import tempfile

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from server_env import with_servers  # noqa: E402

TARSK, SCHEMA = sys.argv[1], sys.argv[2]
failures = []


ENV = with_servers()
VALIDATOR = jsonschema.Draft7Validator(json.load(open(SCHEMA)))


def check(label, ok, detail=""):
    print("%s: %s" % ("ok" if ok else "FAILED", label))
    if not ok:
        print("    " + str(detail)[:2000])
        failures.append(label)


def run(code, settings=(), **kw):
    args = [TARSK, "--strict"]
    for s in settings:
        args += ["-s", s]
    return subprocess.run(args + ["-r", code], env=ENV, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, **kw)


def traced(code, path, settings=()):
    """Runs code with the trace in `path`; returns (run, entries)."""
    p = run(code, ["curl.trace=" + path] + list(settings))
    entries = []
    if os.path.exists(path):
        har = json.load(open(path))
        errors = sorted(VALIDATOR.iter_errors(har), key=str)
        check("%s: the HAR is valid HAR 1.2" % os.path.basename(path), not errors,
              "; ".join(e.message + " at " + "/".join(map(str, e.path)) for e in errors[:5]))
        entries = har["log"]["entries"]
    return p, entries


def timing_sum(e):
    t = e["timings"]
    return sum(max(t[k], 0) for k in ("blocked", "dns", "connect", "send", "wait", "receive"))


def header(headers, name):
    return [h["value"] for h in headers if h["name"].lower() == name.lower()]


with tempfile.TemporaryDirectory() as scratch:
    har = os.path.join(scratch, "redirects.har")
    # Three redirects with a login, a cookie sent and one set by the server,
    # then a second transfer on the same handle (a reused connection) and one
    # to a refused port.
    p, entries = traced("""
        ch = curl_init(env("HTTPBIN_URL") . "/redirect/3");
        curl_setopt_array(ch, [CURLOPT_FOLLOWLOCATION => true, CURLOPT_RETURNTRANSFER => true,
                               CURLOPT_USERPWD => "joe:hunter2", CURLOPT_COOKIE => "sid=abc123"]);
        curl_exec(ch);
        curl_setopt(ch, CURLOPT_URL,
                    env("HTTPBIN_URL") . "/response-headers?Set-Cookie=token%3Dxyz789");
        curl_exec(ch);
        bad = curl_init("http://user:pw@127.0.0.1:1/refused");
        curl_exec(bad);
        echo curl_errno(bad), "\\n";
    """, har)
    check("redirect script ran", p.returncode == 0 and p.stdout == b"7\n", p.stderr)
    statuses = [e["response"]["status"] for e in entries]
    check("an entry per hop, then the reused handle, then the refused port",
          statuses == [302, 302, 302, 200, 200, 0], statuses)
    if len(entries) == 6:
        for e in entries:
            check("timings add up to the time within 1 ms (%s)" % e["request"]["url"],
                  abs(timing_sum(e) - e["time"]) <= 1.0, (e["time"], e["timings"]))
        conns = [e.get("connection") for e in entries[:5]]
        check("one connection for the hops and the handle's next transfer",
              len(set(conns)) == 1 and conns[0], conns)
        check("libcurl's own connection number is kept",
              [e["_curl_connection"] for e in entries[:5]] == [0] * 5, entries[0])
        check("the server's address", entries[0]["serverIPAddress"] == "127.0.0.1", entries[0])
        check("one handle, no group",
              len({e["_handle"] for e in entries[:5]}) == 1 and entries[0]["_group"] == 0,
              entries[0])
        first = entries[0]["request"]
        check("Authorization and Cookie are masked",
              header(first["headers"], "Authorization") == ["***"]
              and header(first["headers"], "Cookie") == ["***"], first["headers"])
        check("Set-Cookie is masked",
              header(entries[4]["response"]["headers"], "Set-Cookie") == ["***"],
              entries[4]["response"]["headers"])
        check("the hop's redirect target", entries[0]["response"]["redirectURL"] != "", entries[0])
        refused = entries[5]
        check("a refused connection is an entry with libcurl's code and text",
              refused["_curl_errno"] == 7 and "connect" in refused["_curl_error"].lower(), refused)
        check("a URL's password is masked", refused["request"]["url"] ==
              "http://user:***@127.0.0.1:1/refused", refused["request"]["url"])
        check("the time of a refused connect is connect time",
              refused["timings"]["receive"] == 0 and refused["timings"]["wait"] == 0, refused)
    raw = open(har).read()
    check("no secret anywhere in the file",
          all(s not in raw for s in ("hunter2", "abc123", ":pw@")), "secret found")

    # curl.trace_secrets=1 shows them; curl.trace_bodies keeps that many bytes.
    shown = os.path.join(scratch, "secrets.har")
    p, entries = traced("""
        ch = curl_init(env("HTTPBIN_URL") . "/post");
        curl_setopt_array(ch, [CURLOPT_RETURNTRANSFER => true, CURLOPT_USERPWD => "joe:hunter2",
                               CURLOPT_POSTFIELDS => "a=1&b=2"]);
        curl_exec(ch);
        curl_setopt(ch, CURLOPT_URL, env("HTTPBIN_URL") . "/bytes/64?seed=1");
        curl_setopt(ch, CURLOPT_HTTPGET, true);
        curl_exec(ch);
        ch = curl_init(env("FTP_URL") . "/hello.txt");
        curl_setopt(ch, CURLOPT_RETURNTRANSFER, true);
        curl_exec(ch);
    """, shown, ["curl.trace_secrets=1", "curl.trace_bodies=5"])
    if len(entries) == 3:
        post, binary, ftp = entries
        check("secrets shown when asked",
              header(post["request"]["headers"], "Authorization") == ["Basic am9lOmh1bnRlcjI="],
              post["request"]["headers"])
        check("the request body, cut to curl.trace_bodies",
              post["request"]["postData"]["text"] == "a=1&b" and post["request"]["bodySize"] == 7,
              post["request"])
        check("the response body, cut to curl.trace_bodies",
              post["response"]["content"]["text"] == "{\"arg" and
              post["response"]["content"]["size"] > 5, post["response"]["content"])
        check("a body that is not text is kept as base64",
              binary["response"]["content"].get("encoding") == "base64"
              and binary["response"]["content"]["size"] == 64, binary["response"]["content"])
        check("the body of a transfer that is not HTTP, cut to curl.trace_bodies",
              ftp["response"]["content"]["text"] == "Hello" and
              ftp["response"]["content"]["size"] == 28, ftp["response"]["content"])
    else:
        check("three entries with secrets and bodies", False, entries)

    # A group of 50: every transfer its own entry, in one group, overlapping.
    group = os.path.join(scratch, "group.har")
    p, entries = traced("""
        mh = curl_multi_init();
        for (i = 0; i < 50; i = i + 1) {
          ch = curl_init(env("FAULT_URL") . "/slow?bytes=3&delay=100");
          curl_setopt(ch, CURLOPT_RETURNTRANSFER, true);
          curl_multi_add_handle(mh, ch);
        }
        running = 0;
        curl_multi_exec(mh, running);
        while (running > 0) { curl_multi_select(mh, 1.0); curl_multi_exec(mh, running); }
        n = 0;
        while (curl_multi_info_read(mh) !== false) { n = n + 1; }
        echo n, "\\n";
    """, group)
    check("the group's messages still reach the script", p.stdout == b"50\n", p.stdout + p.stderr)
    check("50 entries of one group", len(entries) == 50 and
          len({e["_group"] for e in entries}) == 1 and entries[0]["_group"] > 0, len(entries))
    if entries:
        import datetime

        def span(e):
            start = datetime.datetime.fromisoformat(e["startedDateTime"].replace("Z", "+00:00"))
            begin = start.timestamp() * 1000
            return begin, begin + e["time"]
        spans = [span(e) for e in entries]
        earliest_end = min(end for _, end in spans)
        overlapping = sum(1 for begin, _ in spans if begin < earliest_end)
        check("the group's bars overlap (all 50 run while the first is running)",
              overlapping == 50, overlapping)
        check("each took its 200 ms", all(e["time"] >= 150 for e in entries),
              [e["time"] for e in entries][:5])

    # exit() inside a write function: the request ends, the trace is written.
    exited = os.path.join(scratch, "exit.har")
    p, entries = traced("""
        function body(ch, data) { echo "body\\n"; exit(3); }
        ch = curl_init(env("STATIC_URL") . "/hello.txt");
        curl_setopt(ch, CURLOPT_WRITEFUNCTION, "body");
        curl_exec(ch);
        echo "not reached\\n";
    """, exited)
    check("exit() in a write function still writes the trace",
          p.returncode == 3 and len(entries) == 1 and entries[0]["response"]["status"] == 200
          and entries[0]["_curl_errno"] == 23, (p.returncode, entries))

    # The output pipe closes: the trace is written before the process ends.
    piped = os.path.join(scratch, "pipe.har")
    read_end, write_end = os.pipe()
    os.close(read_end)
    subprocess.run([TARSK, "-s", "curl.trace=" + piped, "-r", """
        ch = curl_init(env("STATIC_URL") . "/hello.txt");
        curl_setopt(ch, CURLOPT_RETURNTRANSFER, true);
        curl_exec(ch);
        while (true) { echo repeat("x", 1000); }
    """], env=ENV, stdout=write_end, stderr=subprocess.DEVNULL, timeout=60)
    os.close(write_end)
    ok = os.path.exists(piped) and len(json.load(open(piped))["log"]["entries"]) == 1
    check("a closed output pipe still writes the trace", ok, "no trace")

    # SIGINT during a transfer ends the request: the stopped transfer is an
    # entry with libcurl's code.
    signalled = os.path.join(scratch, "signal.har")
    proc = subprocess.Popen([TARSK, "-s", "curl.trace=" + signalled, "-r", """
        function body(ch, data) { fwrite(STDERR, "body\n"); return len(data); }
        ch = curl_init(env("FAULT_URL") . "/slow?bytes=600&delay=50");
        curl_setopt(ch, CURLOPT_WRITEFUNCTION, "body");
        curl_exec(ch);
    """], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    proc.stderr.readline()  # the body has begun
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=60)
    entries = json.load(open(signalled))["log"]["entries"] if os.path.exists(signalled) else []
    check("SIGINT during a transfer still writes the trace, the transfer stopped",
          proc.returncode == 130 and len(entries) == 1 and entries[0]["_curl_errno"] != 0
          and 0 < entries[0]["response"]["content"]["size"] < 600, (proc.returncode, entries))

    # Under open_basedir the trace's path is checked like any file.
    inside = os.path.join(scratch, "inside")
    os.mkdir(inside)
    outside = os.path.join(scratch, "outside.har")
    p = run('ch = curl_init(env("STATIC_URL") . "/hello.txt"); curl_exec(ch);',
            ["open_basedir=" + inside, "curl.trace=" + outside])
    check("a trace path outside open_basedir is refused",
          not os.path.exists(outside) and b"open_basedir restriction in effect" in p.stderr,
          p.stderr)
    p, entries = traced('ch = curl_init(env("STATIC_URL") . "/hello.txt"); '
                        'curl_setopt(ch, CURLOPT_RETURNTRANSFER, true); curl_exec(ch);',
                        os.path.join(inside, "t.har"), ["open_basedir=" + inside])
    check("a trace path inside open_basedir is written", len(entries) == 1, p.stderr)
    missing = os.path.join(scratch, "no-such-folder", "t.har")
    p = run('echo 1;', ["curl.trace=" + missing])
    check("a trace that cannot be written warns and the run goes on",
          p.returncode == 0 and p.stdout == b"1" and
          ("warning: curl.trace: cannot write %s: No such file or directory" % missing).encode()
          in p.stderr, p.stderr)

    # The script's own verbose output and header capture are as without the
    # trace.
    code = """
        ch = curl_init(env("STATIC_URL") . "/hello.txt");
        curl_setopt_array(ch, [CURLOPT_RETURNTRANSFER => true, CURLOPT_VERBOSE => true]);
        curl_exec(ch);
        c2 = curl_init(env("STATIC_URL") . "/hello.txt");
        curl_setopt_array(c2, [CURLOPT_RETURNTRANSFER => true, CURLINFO_HEADER_OUT => true]);
        curl_exec(c2);
        echo substr(curl_getinfo(c2, CURLINFO_HEADER_OUT), 0, 15), "\\n";
    """
    plain = run(code)
    p, entries = traced(code, os.path.join(scratch, "verbose.har"))
    check("header capture with the trace on", p.stdout == plain.stdout == b"GET /hello.txt \n",
          p.stdout)
    check("verbose output with the trace on",
          b"> GET /hello.txt HTTP/1.1" in p.stderr and b"< HTTP/1.1 200 OK" in p.stderr
          and b"* Connected to" in p.stderr, p.stderr)
    check("the second handle prints nothing of its own",
          p.stderr.count(b"> GET") == plain.stderr.count(b"> GET") == 1, p.stderr)
    # A debug function hears libcurl only while the script has verbose on.
    code = """
        n = 0;
        function heard(ch, type, data) { global n; n = n + 1; }
        ch = curl_init(env("STATIC_URL") . "/hello.txt");
        curl_setopt_array(ch, [CURLOPT_RETURNTRANSFER => true, CURLOPT_DEBUGFUNCTION => "heard"]);
        curl_exec(ch);
        echo n, " ";
        curl_setopt(ch, CURLOPT_VERBOSE, true);
        curl_exec(ch);
        echo n > 0, "\n";
    """
    plain = run(code)
    p, entries = traced(code, os.path.join(scratch, "debug.har"))
    check("a debug function hears what it hears without the trace",
          p.stdout == plain.stdout == b"0 1\n" and len(entries) == 2, (p.stdout, plain.stdout))

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
