#!/usr/bin/python3
"""Holds every constant the module registers to libcurl's compiled value of
the same name: a C program that includes <curl/curl.h> prints each name's
value (as the host's 32-bit integer), and each registered value must equal
it. Names libcurl's headers do not have, and the few registered with the
number scripts were first given, must be exactly those listed below.

usage: check_constants.py TARSK_DOC_TABLES CC
"""
import json
import os
import re
import subprocess
import sys
import tempfile

# The module's own option numbers: libcurl has no such names.
NOT_LIBCURLS = {"CURLOPT_RETURNTRANSFER", "CURLOPT_BINARYTRANSFER", "CURLOPT_SAFE_UPLOAD",
                "CURLOPT_RETRY", "CURLOPT_RETRY_DELAY_MS", "CURLOPT_RETRY_MAX_TIME_MS",
                "CURLOPT_RETRY_ANY_METHOD", "CURLOPT_IDLE_TIMEOUT_MS",
                "CURLOPT_FIRST_BYTE_TIMEOUT_MS", "CURLINFO_RETRY_COUNT",
                "CURLMOPT_MAX_HOST_RATE"}
# Registered with the value scripts were first given, where libcurl has moved on.
FIRST_VALUES = {
    "CURLAUTH_ANY": -1,
    "CURLAUTH_ANYSAFE": -2,
    "CURLVERSION_NOW": 3,
    "CURLE_SSL_PEER_CERTIFICATE": 51,
}


def compiled_values(names, cc, folder):
    source = os.path.join(folder, "values.c")
    binary = os.path.join(folder, "values")
    lines = "".join('  printf("%%s %%d\\n", "%s", (int)(%s));\n' % (n, n) for n in names)
    with open(source, "w") as f:
        f.write("#include <curl/curl.h>\n#include <stdio.h>\nint main(void) {\n%s  return 0;\n}\n"
                % lines)
    run = subprocess.run([cc, "-w", source, "-o", binary], capture_output=True, text=True)
    if run.returncode != 0:
        return None, set(re.findall(r"[‘'](\w+)[’'] undeclared", run.stderr)), run.stderr
    out = subprocess.run([binary], check=True, capture_output=True, text=True).stdout
    return {n: int(v) for n, v in (line.split() for line in out.splitlines())}, set(), ""


def main():
    tables, cc = sys.argv[1], sys.argv[2]
    constants = json.loads(subprocess.run([tables], check=True, capture_output=True).stdout)
    registered = {c["name"]: c["value"] for c in constants["constants"]}
    names = sorted(registered)
    unknown = set()
    with tempfile.TemporaryDirectory() as folder:
        while True:
            values, missing, errors = compiled_values([n for n in names if n not in unknown], cc,
                                                      folder)
            if values is not None:
                break
            if not missing:
                print(errors)
                return 1
            unknown |= missing
    failures = []
    if unknown != NOT_LIBCURLS:
        failures.append("names libcurl does not have: %s, expected %s"
                        % (sorted(unknown), sorted(NOT_LIBCURLS)))
    for name, value in sorted(values.items()):
        expected = FIRST_VALUES.get(name, value)
        if registered[name] != expected:
            failures.append("%s is %d, libcurl's is %d%s" % (
                name, registered[name], value,
                " (first given %d)" % expected if name in FIRST_VALUES else ""))
    for name in FIRST_VALUES:
        if name in values and values[name] == FIRST_VALUES[name]:
            failures.append("%s: libcurl now agrees, drop it from FIRST_VALUES" % name)
    for f in failures:
        print(f)
    print("%d constants, %d held to libcurl's value" % (len(registered), len(values)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
