#!/usr/bin/python3
"""The tarsk command's options and exit codes: usage errors (2), help and
version, -r code and its arguments, -n, -m, the module folder (beside the
executable, or TARSK_MODULE_DIR), syntax errors (1), exit() codes.

Usage: tarsk_command.py TARSK TESTMOD_DIR
"""

import os
import subprocess
import sys
import tempfile

TARSK, TESTMOD = sys.argv[1], sys.argv[2]
BYREF = os.path.join(TESTMOD, "byref_module.so")
failures = []


def run(args, env=None, stdin=b""):
    full = dict(os.environ)
    full.pop("TARSK_MODULE_DIR", None)
    full.update(env or {})
    p = subprocess.run([TARSK] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=full)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def check(label, args, code, out=None, err_has=None, env=None, stdin=b"", out_has=()):
    got_code, got_out, got_err = run(args, env, stdin)
    problems = []
    if got_code != code:
        problems.append("exit code %d, expected %d" % (got_code, code))
    if out is not None and got_out != out:
        problems.append("stdout %r, expected %r" % (got_out, out))
    for part in out_has:
        if part not in got_out:
            problems.append("stdout %r lacks %r" % (got_out, part))
    if err_has is not None and err_has not in got_err:
        problems.append("stderr %r lacks %r" % (got_err, err_has))
    if err_has is None and got_err and code == 0:
        problems.append("unexpected stderr %r" % got_err)
    status = "ok" if not problems else "FAILED"
    print("%s: %s" % (status, label))
    for p in problems:
        print("    " + p)
    if problems:
        failures.append(label)


with tempfile.TemporaryDirectory() as empty:
    cases = [
        ("-r code", ["-r", 'echo 1 + 2, "\\n";'], 0, "3\n"),
        ("-r with arguments", ["-r", 'echo join(",", argv), "\\n";', "a", "b c"], 0, "-r,a,b c\n"),
        ("help", ["-h"], 0, None),
        ("version", ["--version"], 0, None),
        ("exit code from exit()", ["-r", "exit(5);"], 5, ""),
        ("curl loaded by default", ["-r", "echo type(curl_init()), \"\\n\";"], 0, "resource\n"),
        ("-m adds a module", ["-n", "-m", BYREF, "-r", "x = 1; byref_bump(x, 2); echo x;"], 0, "3"),
        ("information page", ["-i"], 0, None),
    ]
    for label, args, code, out in cases:
        check(label, args, code, out)

    failing = [
        ("no script", [], 2, "no script given"),
        ("unknown option", ["-x", "s.tk"], 2, "unknown option"),
        ("-s without =", ["-s", "safe_mode", "-r", ""], 2, "name=value"),
        ("unknown setting", ["-s", "colour=blue", "-r", ""], 2, "unknown setting"),
        ("a module's number setting given a word", ["-s", "curl.trace_bodies=all", "-r", ""], 2,
         "setting 'curl.trace_bodies' takes a whole number, not 'all'"),
        ("the usage after it names the modules' settings too",
         ["-s", "curl.trace_bodies=all", "-r", ""], 2, "stream_timeout, curl.trace, "),
        ("a number setting given a fraction", ["-s", "curl.trace_bodies=1.5", "-r", ""], 2,
         "setting 'curl.trace_bodies' takes a whole number, not '1.5'"),
        ("seconds given a negative number", ["-s", "stream_timeout=-1", "-r", ""], 2,
         "setting 'stream_timeout' takes a number of seconds above 0, not '-1'"),
        ("a module's setting without its module", ["-n", "-s", "curl.trace=x.har", "-r", ""], 2,
         "unknown setting 'curl.trace=x.har'"),
        ("-r without code", ["-r"], 2, "needs a value"),
        ("missing script file", [os.path.join(empty, "absent.tk")], 1, "cannot open script"),
        ("syntax error in -r code", ["-r", "echo (;"], 1,
         "Command line code:1: error: syntax error"),
        ("a control byte is named in hex", ["-r", "echo 1;\x1f"], 1,
         "syntax error, unexpected character 0x1f"),
        ("-n loads no module", ["-n", "-r", "curl_init();"], 1,
         "Call to undefined function curl_init()"),
        ("empty TARSK_MODULE_DIR folder", ["-r", "curl_init();"], 1,
         "Call to undefined function curl_init()"),
        ("-m names a missing module", ["-n", "-m", os.path.join(empty, "none.so"), "-r", ""], 1,
         "cannot load module"),
        ("a module loaded twice", ["-n", "-m", BYREF, "-m", BYREF, "-r", ""], 1,
         "already loaded"),
    ]
    for label, args, code, err in failing:
        env = {"TARSK_MODULE_DIR": empty} if "TARSK_MODULE_DIR" in label else None
        check(label, args, code, err_has=err, env=env)

    # "-" reads the script from standard input; argv[0] is "-" and
    # diagnostics name the script "Standard input code".
    check("script from standard input", ["-", "x"], 0, "-x\n",
          stdin=b'echo argv[0], argv[1], "\\n";')
    check("diagnostics of a script from standard input", ["-"], 0, "",
          err_has="Standard input code:2: notice: Undefined variable: y", stdin=b"\ny;")
    # --version: the command, each loaded module with its path, libcurl's
    # version line and its protocols; -n leaves the module lines out.
    # The libcurl line is libcurl's own, as the information page's module row
    # shows it (with nghttp2, brotli, zstd and libssh2 on this libcurl).
    _, page, _ = run(["-i"])
    libcurl_line = page.split("cURL Information => ", 1)[-1].split("\n", 1)[0]
    check("version with the module and libcurl", ["--version"], 0,
          out_has=("tarsk ", "module curl (module API 20060613) ", "/curl.so\n",
                   "\n%s\nProtocols: " % libcurl_line, "libcurl/", " nghttp2/", " brotli/",
                   " zstd/", " libssh2/", " http ", " https "))
    # -i lists every setting -s accepts, with its value.
    check("information page shows every setting",
          ["-s", "url_streams=1", "-s", "user_agent=agent/2", "-i"], 0,
          out_has=("\nsafe_mode => Off\n", "\nopen_basedir => no value\n",
                   "\nuser_agent => agent/2\n", "\nurl_streams => On\n"))
    code, out, _ = run(["-n", "--version"])
    ok = code == 0 and out.startswith("tarsk ") and "libcurl" not in out and "module" not in \
        out.split(")", 1)[1]
    print("%s: version without modules" % ("ok" if ok else "FAILED"))
    if not ok:
        print("    got %d %r" % (code, out))
        failures.append("version without modules")
    # The fetch example's usage text (on standard error) names the variable as a shell writes it.
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                           "examples", "fetch.tk")
    check("fetch example usage", [example, "a", "b"], 2, out="",
          err_has="fetches $HTTPBIN_URL/get")

    # A module's settings are listed with the host's, by -h and -i, and a
    # script reads them with setting().
    check("help lists the module's settings", ["-h"], 0,
          out_has=("safe_mode, open_basedir", "curl.trace, curl.trace_bodies, curl.trace_secrets"))
    check("the information page shows a module's setting",
          ["-s", "curl.trace_bodies=16", "-i"], 0,
          out_has=("curl.trace => no value\n", "curl.trace_bodies => 16\n",
                   "curl.trace_secrets => Off\n"))
    check("setting() reads a module's setting", ["-s", "curl.trace_bodies=16", "-r",
          'echo setting("curl.trace_bodies");'], 0, "16")

    # TARSK_MODULE_DIR names the folder to load from.
    check("TARSK_MODULE_DIR with a module",
          ["-r", "x = 1; byref_bump(x, 1); echo x;"], 0, "2",
          env={"TARSK_MODULE_DIR": TESTMOD})

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
