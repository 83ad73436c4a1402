#!/usr/bin/python3
"""Runs one golden script test: tarsk --strict <name>.tk with the metadata of
the script's first comment lines, then compares standard output with
<name>.out and standard error with <name>.err (empty when there is no .err)
and the exit code with the expected one. Python 3 standard library only.

The servers' variables (from the env file) are exported to, and masked in
the output of, scripts that say "needs:" only.

Metadata: leading lines of the form "# key: value" (several may share a line,
separated by ";"), read until the first line that is not one:
  settings: name=value ...   passed as -s name=value, ${NAME} expanded
  needs: httpbin static https ftp fault servers
                             servers the script talks to ("servers": all)
  modules: file.so ...       extra modules (-m), relative to TESTMOD_DIR
  args: a b ...              script arguments, ${NAME} expanded
  env: NAME=value ...        environment of the run, ${NAME} expanded
  exit: N                    the expected exit code (default 0)
  nofile: N                  start tarsk with this soft descriptor limit
"""

import argparse
import difflib
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from server_env import read_env  # noqa: E402

KEYS = ("settings", "needs", "modules", "args", "env", "exit", "nofile")
SERVER_VARIABLES = {
    "httpbin": ["HTTPBIN_URL"],
    "static": ["STATIC_URL"],
    "https": ["HTTPS_URL"],
    "ftp": ["FTP_URL"],
    "fault": ["FAULT_URL"],
}
SERVER_VARIABLES["servers"] = sorted(v for vs in SERVER_VARIABLES.values() for v in vs)
METADATA_LINE = re.compile(r"^#\s*(%s)\s*:(.*)$" % "|".join(KEYS))


def read_metadata(path):
    meta = {}
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            parts = [p.strip() for p in line.lstrip("#").split(";")] if line.startswith("#") else []
            found = False
            for part in parts:
                m = METADATA_LINE.match("#" + part)
                if m:
                    meta[m.group(1)] = m.group(2).strip()
                    found = True
            if not found:
                break
    return meta


def read_env_file(path):
    return read_env(path) if path and os.path.exists(path) else {}


def expand(text, env):
    def lookup(m):
        name = m.group(1)
        if name not in env:
            raise KeyError(name)
        return env[name]
    return re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lookup, text)


def mask(data, replacements):
    """Replaces each value by ${NAME}, longest values first."""
    for name, value in sorted(replacements.items(), key=lambda kv: -len(kv[1])):
        if value:
            data = data.replace(value.encode(), ("${%s}" % name).encode())
    return data


def show(data):
    return data.decode("utf-8", "backslashreplace").splitlines(keepends=True)


def compare(label, expected_path, expected, actual):
    if expected == actual:
        return True
    sys.stdout.write("--- %s differs: %s\n" % (label, expected_path))
    sys.stdout.writelines(difflib.unified_diff(show(expected), show(actual),
                                               "expected " + label, "actual " + label))
    sys.stdout.write("\n")
    return False


def read_golden(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def write_golden(path, data, keep_empty):
    if data or keep_empty:
        with open(path, "wb") as f:
            f.write(data)
    elif os.path.exists(path):
        os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tarsk", required=True, help="the tarsk executable")
    parser.add_argument("--env-file", help="NAME=value file written by the test servers")
    parser.add_argument("--tests-dir", required=True, help="the tests/scripts folder")
    parser.add_argument("--testmod-dir", default="", help="folder of the test modules")
    parser.add_argument("--update", action="store_true", help="write the golden files")
    parser.add_argument("script")
    opts = parser.parse_args()

    script = os.path.abspath(opts.script)
    folder, name = os.path.split(script)
    base = os.path.splitext(script)[0]
    meta = read_metadata(script)

    # Only a script that needs the servers sees (and has masked) their
    # variables: the env file exists only while the servers fixture runs, so
    # the output of any other script must not depend on it.
    needs = meta.get("needs", "").split()
    servers = read_env_file(opts.env_file or os.environ.get("TARSK_SERVERS_ENV")) if needs else {}
    for need in needs:
        for variable in SERVER_VARIABLES.get(need, [need.upper() + "_URL"]):
            if variable not in servers:
                print("script needs the %s server, but %s is not set (is the servers "
                      "fixture running?)" % (need, variable))
                return 1

    scratch = tempfile.mkdtemp(prefix="tarsk-script-")
    try:
        masked = dict(servers)
        masked["SCRATCH_DIR"] = scratch
        masked["TESTS_DIR"] = os.path.abspath(opts.tests_dir)
        if opts.testmod_dir:
            masked["TESTMOD_DIR"] = os.path.abspath(opts.testmod_dir)
        env = dict(os.environ)
        env.update(masked)

        try:
            command = [os.path.abspath(opts.tarsk), "--strict"]
            for setting in shlex.split(meta.get("settings", "")):
                command += ["-s", expand(setting, env)]
            for module in shlex.split(meta.get("modules", "")):
                command += ["-m", os.path.join(masked.get("TESTMOD_DIR", ""), expand(module, env))]
            command.append(name)
            command += [expand(a, env) for a in shlex.split(meta.get("args", ""))]
            for assignment in shlex.split(meta.get("env", "")):
                variable, _, value = assignment.partition("=")
                env[variable] = expand(value, env)
        except KeyError as e:
            print("metadata names an unknown variable %s" % e)
            return 1
        expected_code = int(meta.get("exit", "0"))
        nofile = int(meta["nofile"]) if "nofile" in meta else None

        def limit_descriptors():
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(nofile, hard), hard))

        run = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=limit_descriptors if nofile is not None else None)
        out = mask(run.stdout, masked)
        err = mask(run.stderr, masked)

        if opts.update:
            write_golden(base + ".out", out, True)
            write_golden(base + ".err", err, False)
            note = "" if run.returncode == expected_code else ", expected %d" % expected_code
            print("updated %s (exit code %d%s)" % (name, run.returncode, note))
            return 0

        ok = compare("stdout", base + ".out", read_golden(base + ".out"), out)
        ok = compare("stderr", base + ".err", read_golden(base + ".err"), err) and ok
        if run.returncode != expected_code:
            print("exit code %d, expected %d" % (run.returncode, expected_code))
            ok = False
        if not ok:
            print("command: (cd %s && %s)" % (folder, " ".join(shlex.quote(c) for c in command)))
        return 0 if ok else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
