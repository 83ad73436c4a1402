#!/usr/bin/python3
"""Renders the tables in docs/ (and the option list of the bad-value script
test) that mirror tables in the code, from the code.

The tables come from tarsk_doc_tables (tools/doc_tables/), a program linked
with the module's objects and the host that prints the module's functions,
constants, option table, curl_getinfo items, the language's built-ins and
the command's settings.
Each table sits in a marked region of a Markdown file:

    <!-- generated: options -->
    ...
    <!-- end generated -->

  tools/gen_docs.py --write       rebuild tarsk_doc_tables and rewrite the regions
  tools/gen_docs.py               check only: exit 1 and show a diff if they differ
  --tables BIN                    use this tarsk_doc_tables instead of building one
  --build DIR                     the build folder (default: the first preset folder
                                  configured of build/test, build/asan and
                                  build/release; else the plain preset is configured)

Prose outside the regions is never touched. Per-option notes are a column of
the option table (modules/curl/options.h); the class descriptions of the
options table and the settings' descriptions live below (CLASSES, SETTINGS).
"""

import argparse
import difflib
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = os.path.join(ROOT, "docs")
REGION = re.compile(r"(<!-- generated: ([a-z_]+) -->\n)(.*?)(<!-- end generated -->)", re.S)
# Scripts with regions of their own, marked by comment lines.
SCRIPTS = ["tests/scripts/options/bad_values_by_row.tk"]
SCRIPT_REGION = re.compile(r"(# generated: ([a-z_]+)\n)(.*?)(# end generated)", re.S)

# Option classes in the order options.md shows them: heading and what the
# value is turned into. A class the code gains must be described here.
CLASSES = {
    "integer": ("Integer options",
                "The value is converted to an integer (`true` is 1, `\"30\"` is 30) and passed to "
                "libcurl."),
    "large_integer": ("64-bit sizes",
                      "The value is converted to a 64-bit integer and passed to libcurl; a float "
                      "carries sizes past the host's 32-bit integers (`5368709120.0`)."),
    "max_file_size": ("Capping the body size",
                      "A 64-bit size as above. libcurl refuses an announced length past it; the "
                      "module also stops a body once the bytes its route receives (returned, to "
                      "a file or to a function; decoded, with `CURLOPT_ACCEPT_ENCODING`) would "
                      "pass the cap, the piece that would pass it included. Either way the "
                      "transfer fails with 63 (`CURLE_FILESIZE_EXCEEDED`); 0 means no cap."),
    "follow_location": ("Following redirects",
                        "Converted to an integer. A non-zero value is refused while `safe_mode` is "
                        "on or `open_basedir` is set."),
    "netrc": ("Using .netrc",
              "Converted to an integer (`CURL_NETRC_*`). Under restrictions a non-zero value is "
              "refused unless the `.netrc` libcurl would read (in `$HOME`, or the home folder "
              "of the password database) passes the local-file check."),
    "ssh_auth": ("SSH login methods",
                 "Converted to an integer of `CURLSSH_AUTH_*` bits. Under restrictions only "
                 "`CURLSSH_AUTH_PASSWORD` and `CURLSSH_AUTH_KEYBOARD` are allowed: any other method "
                 "would read the user's keys or reach the key agent."),
    "string": ("String options",
               "The value is converted to a string and passed to libcurl, which keeps its own copy "
               "(the module keeps one where libcurl does not)."),
    "local_path": ("Options naming a local file",
                   "Converted to a string that names a file or folder on this machine; the path is "
                   "checked "
                   "under restrictions before libcurl sees it."),
    "blob": ("Bytes in memory",
             "The value is converted to a string whose bytes libcurl copies (`CURL_BLOB_COPY`), "
             "zero bytes included: a certificate or key without a file."),
    "file_handle": ("File-handle options",
                    "The value must be a \"File-Handle\" from `fopen()` or `tmpfile()`; anything "
                    "else gives the host's resource warning and `false`."),
    "post_fields": ("Request body",
                    "A string is sent as it is (zero bytes included); an array or object becomes "
                    "a multipart form, one part per entry; a `curl_upload()` value, or a value "
                    "starting with `@` (unless `CURLOPT_SAFE_UPLOAD` is on), names a file to "
                    "upload."),
    "string_list": ("String lists",
                    "An array (or object) whose values, converted to strings, become one libcurl "
                    "string list; any other value gives a warning and `false`."),
    "output_mode": ("Returning the body",
                    "The module's own option: converted to an integer, true collects the body for "
                    "`curl_exec()` to return, false sends it to the script's output."),
    "text_mode": ("Text mode",
                  "The module's own option: converted to an integer and accepted, without "
                  "effect: bodies pass through unchanged either way."),
    "upload_mode": ("Safe uploads",
                    "The module's own option: converted to an integer, true makes a post-array "
                    "value starting with `@` plain text instead of a file to upload; "
                    "`curl_upload()` values upload files either way."),
    "retry_setting": ("Retries and time limits",
                      "The module's own options, for `curl_exec()` and multi handle members "
                      "alike: converted to an integer, which may not be negative (a warning and "
                      "`false`). A result is transient, and retried, when it is 28, 7, 6, 18, 52, "
                      "55 or 56, or HTTP status 408, 429, 500, 502, 503 or 504 (with or without "
                      "`CURLOPT_FAILONERROR`). Only GET, HEAD, PUT, DELETE, OPTIONS and TRACE are "
                      "retried unless `CURLOPT_RETRY_ANY_METHOD` is 1. The error page of a "
                      "response that will be retried reaches no route. A body cut short is "
                      "resumed when its response allowed it (`Accept-Ranges: bytes` with a strong "
                      "`ETag` or a `Last-Modified`): the next attempt asks for the rest with "
                      "`Range` and `If-Range` (and the script's `CURLOPT_HTTPHEADER` lines), and "
                      "starts again when the body changed. Otherwise a returned body drops the "
                      "bytes of a cut attempt and a file route rewinds to where the transfer "
                      "started and is cut there, but bytes that went to the output or to a write "
                      "function cannot be taken back, so such a transfer is not retried. An upload "
                      "is resent from its start: a file rewinds, a read function needs a "
                      "`CURLOPT_SEEKFUNCTION` or is not retried. The results are the last "
                      "attempt's; `curl_getinfo(ch, CURLINFO_RETRY_COUNT)` gives the retries "
                      "made. The idle and first-byte limits end a transfer within milliseconds of "
                      "running out: with either set, `curl_exec()` runs each attempt in a multi "
                      "handle of its own (so its connections are not kept for the next "
                      "`curl_exec()`), and `curl_multi_select()` waits no longer than a member's "
                      "limit."),
    "script_function": ("Callbacks",
                        "The value names a script function (a string); see callbacks.md. It is "
                        "not checked until libcurl calls it."),
    "progress_switch": ("Progress reports",
                        "Converted to an integer: 0 lets the progress and transfer-info "
                        "functions run (libcurl's own meter without either), anything else "
                        "stops them. libcurl reports progress to the module either way, so a "
                        "transfer stops at its next report (within a second) once a signal "
                        "ends the request."),
    "header_capture": ("Keeping the request header",
                       "Converted to an integer: 1 keeps each request header as sent, for "
                       "`curl_getinfo()`; any other value stops that and turns `CURLOPT_VERBOSE` "
                       "off."),
    "refused": ("Options the module sets itself",
                "Refused with a warning `... cannot be set from a script` and `false`."),
    "share_handle": ("Sharing with other handles",
                     "A \"cURL Share Handle\" from `curl_share_init()`: the handle uses what the "
                     "share shares (see `curl_share_setopt` in functions.md); `null` leaves it. "
                     "Refused while the handle is in a multi handle or its transfer runs. A copy "
                     "of the handle starts without a share."),
    "mime_post": ("MIME forms",
                  "An array of parts, each an array with `\"name\"` and one of `\"data\"` "
                  "(bytes, zero bytes included) and `\"file\"` (a path, checked under "
                  "restrictions, or a `curl_upload()` value), and optionally `\"type\"`, "
                  "`\"filename\"`, `\"encoder\"` (`\"base64\"`, `\"quoted-printable\"`, ...) "
                  "and `\"headers\"` (an array of lines); `null` drops the form. A malformed "
                  "part refuses the whole value with a warning. Refused while the handle is in "
                  "a multi handle or its transfer runs. A copy of the handle posts libcurl's "
                  "copy of the form."),
    "verbose": ("libcurl's report",
                "Converted to an integer: non-zero makes libcurl report what it does to standard "
                "error (or `CURLOPT_STDERR`), also while `curl.trace` listens to the reports "
                "([trace.md](trace.md))."),
}

# Under safe_mode or open_basedir, what the option's value is checked as.
CHECKS = {
    "none": "",
    "unclassified": "refused",
    "abstract_socket": "refused",
    "key_path": "the path; `pkcs11:` refused",
    "key_type": "`ENG` refused",
    "cookie_list": "`FLUSH` and `RELOAD` use the checked jar and files",
    "url": "`file:` URLs",
    "path": "the path",
    "restricted_path": "the path",
    "pin_path": "the path (not a `sha256//` pin list)",
    "cache_path": "the path (not `\"\"`, which keeps the cache in memory)",
    "default_protocol": "`file` refused",
    "proxy": "a SOCKS proxy's socket path",
    "engine": "only engines libcurl lists",
}

# What each of the host's settings of `tarsk -s name=value` takes and does. A
# setting the command gains must be described here; a module's settings say
# it in their own rows.
SETTINGS = {
    "safe_mode": ("`1`, `on` or `true` turn it on (any case); anything else leaves it off",
                  "files a script opens must belong to the script's owner (or lie in a folder "
                  "that does); the `curl` module checks `file:` URLs and every option naming a "
                  "local file, and refuses `CURLOPT_FOLLOWLOCATION`"),
    "open_basedir": ("folders separated by `:`",
                     "files a script opens (also through libcurl) must lie below one of them, "
                     "symbolic links resolved; the same checks as `safe_mode` in the `curl` "
                     "module"),
    "user_agent": ("any text", "the default `User-Agent` of the module's URL streams"),
    "url_streams": ("`1`, `on` or `true` turn it on (any case)",
                    "the `curl` module registers its URL opener: `fopen` and `read_file` open "
                    "`http`, `https`, `ftp` and `ftps` URLs "
                    "([language.md](language.md#url-streams))"),
    "stream_timeout": ("seconds, a number above 0 (default `60`)",
                       "how long a URL stream's open waits for a response and each read for "
                       "data; the stream context's `timeout` replaces it for one stream"),
}

# Constant families in the order constants.md shows them, with their titles.
# A family the code gains shows under its prefix until it is named here.
FAMILIES = [
    ("CURLOPT_", "Options (`curl_setopt`)"),
    ("CURLINFO_", "Information codes (`curl_getinfo`)"),
    ("CURLE_", "Transfer results (`curl_errno`, `curl_multi_info_read`)"),
    ("CURLM_", "Multi results (`curl_multi_*`)"),
    ("CURLMSG_", "Multi message kinds (`curl_multi_info_read` \"msg\")"),
    ("CURL_VERSION_", "Feature bits (`curl_version()[\"features\"]`)"),
    ("CURLVERSION_", "Version record age (`curl_version`)"),
    ("CURLAUTH_", "Authentication methods (`CURLOPT_HTTPAUTH`, `CURLOPT_PROXYAUTH`)"),
    ("CURL_TIMECOND_", "Time conditions (`CURLOPT_TIMECONDITION`)"),
    ("CURL_HTTP_VERSION_", "HTTP versions (`CURLOPT_HTTP_VERSION`)"),
    ("CURL_IPRESOLVE_", "Address families (`CURLOPT_IPRESOLVE`)"),
    ("CURL_REDIR_POST_", "POST kept on redirects (`CURLOPT_POSTREDIR`)"),
    ("CURLSSLOPT_", "TLS behaviour bits (`CURLOPT_SSL_OPTIONS`)"),
    ("CURL_NETRC_", "`.netrc` use (`CURLOPT_NETRC`)"),
    ("CURLPROXY_", "Proxy types (`CURLOPT_PROXYTYPE`)"),
    ("CURLFTPSSL_", "FTP TLS use (`CURLOPT_FTP_SSL`)"),
    ("CURLFTPAUTH_", "FTP TLS handshake (`CURLOPT_FTPSSLAUTH`)"),
    ("CURLCLOSEPOLICY_", "Close policies (`CURLOPT_CLOSEPOLICY`)"),
    ("CURL_SSLVERSION_", "TLS versions (`CURLOPT_SSLVERSION`, `CURLOPT_PROXY_SSLVERSION`)"),
    ("CURLUSESSL_", "TLS use (`CURLOPT_USE_SSL`)"),
    ("CURLFTPSSL_CCC_", "FTP clear command channel (`CURLOPT_FTP_SSL_CCC`)"),
    ("CURLFTPMETHOD_", "FTP folder walk (`CURLOPT_FTP_FILEMETHOD`)"),
    ("CURLFTP_CREATE_", "FTP missing folders (`CURLOPT_FTP_CREATE_MISSING_DIRS`)"),
    ("CURLSSH_AUTH_", "SSH login methods (`CURLOPT_SSH_AUTH_TYPES`)"),
    ("CURLALTSVC_", "Alt-Svc use (`CURLOPT_ALTSVC_CTRL`)"),
    ("CURLHSTS_", "HSTS use (`CURLOPT_HSTS_CTRL`)"),
    ("CURLPROTO_", "Protocol bits (`CURLOPT_PROTOCOLS`, `CURLOPT_REDIR_PROTOCOLS`)"),
    ("CURLHEADER_", "Header routing (`CURLOPT_HEADEROPT`)"),
    ("CURLGSSAPI_DELEGATION_", "GSS-API delegation (`CURLOPT_GSSAPI_DELEGATION`)"),
    ("CURL_RTSPREQ_", "RTSP requests (`CURLOPT_RTSP_REQUEST`)"),
    ("CURLMIMEOPT_", "MIME options (`CURLOPT_MIME_OPTIONS`)"),
    ("CURL_SEEKFUNC_", "Seek function results (`CURLOPT_SEEKFUNCTION`)"),
    ("CURL_PREREQFUNC_", "Pre-request function results (`CURLOPT_PREREQFUNCTION`)"),
]


def family_of(name):
    for prefix, _ in sorted(FAMILIES, key=lambda f: -len(f[0])):
        if name.startswith(prefix):
            return prefix
    parts = name.split("_")
    return "_".join(parts[:2 if parts[0] == "CURL" else 1]) + "_"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out) + "\n"


def code(s):
    return "`%s`" % s


# ---- the regions ------------------------------------------------------------

# curl_multi_exec's record declares one required argument, but the function
# reads two ("rz"): its count variable cannot be left out.
REQUIRED_ARGUMENTS = {"curl_multi_exec": 2}


def usage(name, args, required):
    text = ""
    for i, a in enumerate(args):
        arg = ("&" if a["by_ref"] else "") + a["name"]
        text += ("[, " if i else "[") + arg if i >= required else (", " if i else "") + arg
    return "%s(%s%s)" % (name, text, "]" * max(0, len(args) - required))


def render_functions(t):
    rows = []
    for f in t["functions"]:
        required = REQUIRED_ARGUMENTS.get(f["name"], f["required"])
        rows.append(("[`%s`](#%s)" % (f["name"], f["name"]), code(usage(f["name"], f["args"], required))))
    return table(("Function", "Arguments (`[...]` optional, `&` by reference)"), rows)


def aliases(t, number, name):
    return [c["name"] for c in t["constants"]
            if c["value"] == number and c["name"] != name and c["name"].startswith("CURLOPT_")]


def man_page(option):
    return code("man " + option["man"]) if option["man"] else ""


def render_options(t):
    by_class = {}
    for o in t["options"]:
        if o["class"] not in CLASSES:
            raise SystemExit("gen_docs: option class %r (%s) has no description: add it to "
                             "CLASSES in tools/gen_docs.py" % (o["class"], o["name"]))
        by_class.setdefault(o["class"], []).append(o)
    out = []
    for cls, (title, text) in CLASSES.items():
        rows = by_class.get(cls)
        if not rows:
            continue
        out.append("### %s\n\n%s\n\n" % (title, text))
        checked = any(o["check"] != "none" for o in rows)
        header = ("Constant", "Number", "What it does") + (("Checked",) if checked else ()) + \
            ("More",)
        body = []
        for o in rows:
            names = " ".join(code(n) for n in [o["name"]] + aliases(t, o["number"], o["name"]))
            if not o["note"]:
                raise SystemExit("gen_docs: option %s has no note: give its row in "
                                 "modules/curl/options.h a .note" % o["name"])
            row = (names, o["number"], o["note"])
            row += (CHECKS[o["check"]],) if checked else ()
            body.append(row + (man_page(o),))
        out.append(table(header, body))
        out.append("\n")
    return "".join(out).rstrip("\n") + "\n"


# libcurl's types, as options.md names them.
TYPES = {"long": "integer", "values": "integer", "off_t": "64-bit size", "string": "string",
         "slist": "string list", "blob": "bytes", "object": "pointer", "cbptr": "callback data",
         "function": "function"}


def libcurl_only(t):
    """libcurl's options without a row, one entry per number (aliases joined)."""
    rows = {o["number"] for o in t["options"]}
    by_number = {}
    for o in t["libcurl_options"]:
        if o["number"] not in rows:
            by_number.setdefault(o["number"], []).append(o)
    return [sorted(v, key=lambda o: o["alias"]) for _, v in sorted(by_number.items())]


def render_libcurl_options(t):
    out = []
    groups = libcurl_only(t)
    set_by_type = [g for g in groups if g[0]["class"] != "refused"]
    refused = [g for g in groups if g[0]["class"] == "refused"]
    for g in groups:
        if g[0]["type"] not in TYPES:
            raise SystemExit("gen_docs: libcurl type %r (%s) has no name: add it to TYPES in "
                             "tools/gen_docs.py" % (g[0]["type"], g[0]["name"]))
    out.append("### Options set by libcurl's type\n\n"
               "Options with no row above go to libcurl as its type says: an integer, a 64-bit "
               "size (a float past 32 bits), a string copy, a string list as for "
               "`CURLOPT_HTTPHEADER`, or the bytes of a string. Under restrictions a string of "
               "no row is refused, since the module cannot tell what it names.\n\n")
    out.append(table(("Constant", "Number", "Type", "More"),
                     [(" ".join(code(o["name"]) for o in g), g[0]["number"], TYPES[g[0]["type"]],
                       code("man " + g[0]["name"])) for g in set_by_type]))
    out.append("\n### Options a script cannot set\n\n"
               "A pointer, callback data or a function that no route of the module stands for: "
               "`curl_setopt` warns `CURLOPT_... cannot be set from a script` and returns "
               "`false`.\n\n")
    out.append(table(("Constant", "Number", "Type"),
                     [(" ".join(code(o["name"]) for o in g), g[0]["number"], TYPES[g[0]["type"]])
                      for g in refused]))
    return "".join(out)


def render_option_counts(t):
    rows = {o["number"]: o for o in t["options"]}
    options = [o for o in t["libcurl_options"] if not o["alias"]]
    refused_rows = [o for o in options if o["number"] in rows and
                    rows[o["number"]]["class"] == "refused"]
    with_rows = [o for o in options if o["number"] in rows and o not in refused_rows]
    by_type = [o for o in options if o["number"] not in rows and o["class"] != "refused"]
    refused_type = [o for o in options if o["number"] not in rows and o["class"] == "refused"]
    known = {o["number"] for o in t["libcurl_options"]}
    own = [o for o in t["options"] if o["number"] not in known]
    return ("libcurl %s knows %d options (aliases left out). The module sets %d of them: %d "
            "through a row of its own, %d by libcurl's type. It refuses %d: %d that it sets "
            "itself (rows above) and %d pointers, callback data and functions with no route. "
            "%d more option numbers are the module's own or gone from libcurl.\n"
            % (t["libcurl_version"], len(options), len(with_rows) + len(by_type), len(with_rows),
               len(by_type), len(refused_rows) + len(refused_type), len(refused_rows),
               len(refused_type), len(own)))


def render_constants(t):
    groups = {}
    for c in t["constants"]:
        groups.setdefault(family_of(c["name"]), []).append(c)
    order = [p for p, _ in FAMILIES if p in groups] + sorted(p for p in groups
                                                              if p not in dict(FAMILIES))
    titles = dict(FAMILIES)
    out = []
    for prefix in order:
        rows = groups[prefix]
        out.append("### %s\n\n" % titles.get(prefix, code(prefix + "*")))
        if prefix == "CURLINFO_":
            out.append(table(("Constant", "Value", "Hexadecimal"),
                             [(code(c["name"]), c["value"], "0x%x" % c["value"]) for c in rows]))
        else:
            out.append(table(("Constant", "Value"), [(code(c["name"]), c["value"]) for c in rows]))
        out.append("\n")
    out.append("%d constants in all.\n" % len(t["constants"]))
    return "".join(out)


def info_names(t, row):
    """The row's constant and the other names of its code, e.g.
    CURLINFO_RESPONSE_CODE beside CURLINFO_HTTP_CODE."""
    names = [c["name"] for c in t["constants"] if c["value"] == row["code"]
             and c["name"].startswith("CURLINFO_")]
    if row["name"] not in names:
        raise SystemExit("gen_docs: information code %s is not a registered constant of "
                         "value %d" % (row["name"], row["code"]))
    names.remove(row["name"])
    return " ".join(code(n) for n in [row["name"]] + names)


def render_info(t):
    rows = []
    for i in t["info"]:
        key = code('"%s"' % i["key"]) if i["in_array"] else "(single query only)"
        note = ""
        if i["empty_when_absent"]:
            note = "`\"\"` when libcurl has no text"
        elif i["kind"] == "string" and i["in_array"]:
            note = "left out when libcurl has no text"
        rows.append((key, info_names(t, i), i["kind"], note))
    rows.append((code('"request_header"'), code("CURLINFO_HEADER_OUT"), "string",
                 "only after a transfer with `CURLINFO_HEADER_OUT` set to 1"))
    registered = {c["name"] for c in t["constants"]}
    for u in t["unanswered_info"]:
        reason = u["reason"] if u["name"] in registered else u["reason"] + "; no constant"
        rows.append(("(not answered: `null`)", code(u["name"]), "", reason))
    return table(("Array key", "Single query", "Kind", "Note"), rows)


def render_errors(t):
    rows = [(code(c["name"]), c["value"]) for c in t["constants"] if c["name"].startswith("CURLE_")]
    return table(("Constant", "Value"), rows)


def render_multi_codes(t):
    rows = [(code(c["name"]), c["value"]) for c in t["constants"]
            if c["name"].startswith("CURLM_") or c["name"].startswith("CURLMSG_")]
    return table(("Constant", "Value"), rows)


def render_multi_options(t):
    rows = []
    for o in t["multi_options"]:
        if not o["note"]:
            raise SystemExit("gen_docs: group option %s has no note" % o["name"])
        rows.append((code(o["name"]), o["note"]))
    return table(("Option", "Value"), rows)


def render_bad_value_options(t):
    """One option per distinct (class, check, route) of the rows, and one per
    libcurl type of the options without a row."""
    seen = set()
    entries = []
    for o in t["options"]:
        kind = (o["class"], o["check"], o["route"])
        if kind in seen:
            continue
        if o["class"] not in CLASSES:
            raise SystemExit("gen_docs: option class %r (%s) has no description: add it to "
                             "CLASSES in tools/gen_docs.py" % (o["class"], o["name"]))
        seen.add(kind)
        label = o["class"] + "".join(" " + p for p in kind[1:] if p != "none")
        entries.append((label, o["name"]))
    types = set()
    for group in libcurl_only(t):
        o = group[0]
        if o["type"] in types:
            continue
        types.add(o["type"])
        entries.append(("libcurl " + TYPES[o["type"]], o["name"]))
    lines = ["options = ["] + ['  "%s: %s" => %s,' % (label, name, name) for label, name in entries]
    return "\n".join(lines + ["];"])


def render_builtins(t):
    rows = [(code(b["usage"]), b["summary"]) for b in t["builtins"]]
    return table(("Built-in", "Result"), rows)


def render_operators(t):
    rows = [(o["ops"].replace("|", "\\|"), o["meaning"].replace("|", "\\|")) for o in t["operators"]]
    return table(("Operators", "Meaning"), rows)


def render_settings(t):
    rows = []
    described = dict(SETTINGS)
    described.update({name: tuple(texts) for name, texts in t["module_settings"].items()})
    for name in t["settings"]:
        if name not in described:
            raise SystemExit("gen_docs: setting %r has no description: add it to SETTINGS in "
                             "tools/gen_docs.py" % name)
        rows.append((code(name),) + described[name])
    return table(("Setting", "Value", "Effect"), rows)


RENDERERS = {
    "functions": render_functions,
    "options": render_options,
    "libcurl_options": render_libcurl_options,
    "option_counts": render_option_counts,
    "constants": render_constants,
    "info": render_info,
    "errors": render_errors,
    "multi_codes": render_multi_codes,
    "multi_options": render_multi_options,
    "builtins": render_builtins,
    "operators": render_operators,
    "bad_value_options": render_bad_value_options,
    "settings": render_settings,
}


# ---- driving ------------------------------------------------------------------

def doc_tables(binary=None, build=None):
    """The code's tables as tarsk_doc_tables prints them: from `binary`, or
    built fresh in `build` (default: the first preset folder configured, else
    the plain preset, configured now)."""
    if binary is None:
        if build is None:
            for candidate in ("build/test", "build/asan", "build/release"):
                if os.path.isfile(os.path.join(ROOT, candidate, "CMakeCache.txt")):
                    build = os.path.join(ROOT, candidate)
                    break
        if build is None:
            # No build yet: configure the plain preset (build/test).
            subprocess.run(["cmake", "--preset", "plain"], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
            build = os.path.join(ROOT, "build", "test")
        subprocess.run(["cmake", "--build", build, "--target", "tarsk_doc_tables"], check=True,
                       stdout=subprocess.DEVNULL)
        binary = os.path.join(build, "bin", "tarsk_doc_tables")
    out = subprocess.run([binary], check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def render_file(text, tables, path):
    def replace(m):
        name = m.group(2)
        if name not in RENDERERS:
            raise SystemExit("gen_docs: %s: unknown generated region %r" % (path, name))
        return m.group(1) + "\n" + RENDERERS[name](tables) + "\n" + m.group(4)

    def replace_script(m):
        name = m.group(2)
        if name not in RENDERERS:
            raise SystemExit("gen_docs: %s: unknown generated region %r" % (path, name))
        return m.group(1) + RENDERERS[name](tables) + "\n" + m.group(4)
    if path.endswith(".tk"):
        return SCRIPT_REGION.sub(replace_script, text)
    return REGION.sub(replace, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--write", action="store_true", help="rewrite the regions in place")
    parser.add_argument("--tables", help="tarsk_doc_tables to run")
    parser.add_argument("--build", help="build folder to build tarsk_doc_tables in")
    args = parser.parse_args()
    tables = doc_tables(args.tables, args.build)
    stale = []
    files = ["docs/" + n for n in sorted(os.listdir(DOCS)) if n.endswith(".md")] + SCRIPTS
    for name in files:
        path = os.path.join(ROOT, name)
        with open(path, encoding="utf-8") as f:
            old = f.read()
        new = render_file(old, tables, path)
        if new == old:
            continue
        if args.write:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            print("gen_docs: rewrote %s" % name)
        else:
            stale.append(name)
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), new.splitlines(True), name, "generated"))
    if stale:
        print("\ngen_docs: the tables in %s differ from the code. Run\n"
              "    tools/gen_docs.py --write\n"
              "and commit the result." % ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
