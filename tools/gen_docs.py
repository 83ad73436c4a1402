#!/usr/bin/python3
"""Renders the tables in docs/ that mirror tables in the code, from the code.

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
  --build DIR                     the build folder (default: the first of build/test,
                                  build/asan, build/release, build; else the plain
                                  preset is configured into build/test)

Prose outside the regions is never touched. Per-option notes, the class
descriptions of the options table and the settings' descriptions live below
(OPTION_NOTES, CLASSES, SETTINGS).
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
                      "module also stops a body of unknown length once it passes the cap. Either "
                      "way the transfer fails with 63 (`CURLE_FILESIZE_EXCEEDED`); 0 means no "
                      "cap."),
    "follow_location": ("Following redirects",
                        "Converted to an integer. A non-zero value is refused while `safe_mode` is "
                        "on or `open_basedir` is set."),
    "netrc": ("Using .netrc",
              "Converted to an integer (`CURL_NETRC_*`). Under restrictions a non-zero value is "
              "refused unless the `.netrc` libcurl would read (in `$HOME`, or the home folder "
              "of the password database) passes the local-file check."),
    "string": ("String options",
               "The value is converted to a string and passed to libcurl, which keeps its own copy "
               "(the module keeps one where libcurl does not)."),
    "local_path": ("Options naming a local file",
                   "Converted to a string that names a file or folder on this machine; the path is "
                   "checked "
                   "under restrictions before libcurl sees it."),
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
                  "The module's own option: accepted and remembered (copies carry it), but bodies "
                  "pass through unchanged either way."),
    "upload_mode": ("Safe uploads",
                    "The module's own option: converted to an integer, true makes a post-array "
                    "value starting with `@` plain text instead of a file to upload; "
                    "`curl_upload()` values upload files either way."),
    "script_function": ("Callbacks",
                        "The value names a script function (a string); see callbacks.md. It is "
                        "not checked until libcurl calls it."),
    "header_capture": ("Keeping the request header",
                       "Converted to an integer: 1 keeps each request header as sent, for "
                       "`curl_getinfo()`; any other value stops that and turns `CURLOPT_VERBOSE` "
                       "off."),
}

# Under safe_mode or open_basedir, what the option's value is checked as.
CHECKS = {
    "none": "",
    "url": "`file:` URLs",
    "path": "the path",
    "restricted_path": "the path",
    "pin_path": "the path (not a `sha256//` pin list)",
    "cache_path": "the path (not `\"\"`, which keeps the cache in memory)",
    "default_protocol": "`file` refused",
    "proxy": "a SOCKS proxy's socket path",
    "engine": "only engines libcurl lists",
}

# Where libcurl's manual has the option under another name (libcurl renamed
# it), or has no page for it.
MAN_PAGES = {
    "CURLINFO_HEADER_OUT": "CURLOPT_DEBUGFUNCTION",
    "CURLOPT_FILE": "CURLOPT_WRITEDATA",
    "CURLOPT_INFILE": "CURLOPT_READDATA",
    "CURLOPT_WRITEHEADER": "CURLOPT_HEADERDATA",
    "CURLOPT_FTPLISTONLY": "CURLOPT_DIRLISTONLY",
    "CURLOPT_FTPAPPEND": "CURLOPT_APPEND",
    "CURLOPT_FTP_SSL": "CURLOPT_USE_SSL",
    "CURLOPT_SSLCERTPASSWD": "CURLOPT_KEYPASSWD",
    "CURLOPT_KRB4LEVEL": "CURLOPT_KRBLEVEL",
    "CURLOPT_ENCODING": "CURLOPT_ACCEPT_ENCODING",
    "CURLOPT_CLOSEPOLICY": None,
    "CURLOPT_RETURNTRANSFER": None,
    "CURLOPT_BINARYTRANSFER": None,
    "CURLOPT_SAFE_UPLOAD": None,
}

# One line per option: what it does. The rest is in libcurl's man page.
OPTION_NOTES = {
    "CURLINFO_HEADER_OUT": "keep the request header as sent (`curl_getinfo(ch, CURLINFO_HEADER_OUT)`)",
    "CURLOPT_PORT": "port to connect to instead of the URL's",
    "CURLOPT_TIMEOUT": "whole transfer time limit, seconds (error 28 when it runs out)",
    "CURLOPT_INFILESIZE": "size of the upload, bytes",
    "CURLOPT_LOW_SPEED_LIMIT": "bytes per second below which the transfer counts as too slow",
    "CURLOPT_LOW_SPEED_TIME": "seconds it may stay too slow before it is aborted",
    "CURLOPT_RESUME_FROM": "byte offset to start the transfer at",
    "CURLOPT_CRLF": "turn line feeds into CRLF on upload",
    "CURLOPT_SSLVERSION": "TLS/SSL version to use",
    "CURLOPT_TIMECONDITION": "how `CURLOPT_TIMEVALUE` is used (`CURL_TIMECOND_*`)",
    "CURLOPT_TIMEVALUE": "time for the condition, seconds since 1970",
    "CURLOPT_VERBOSE": "libcurl prints what it does to standard error (or `CURLOPT_STDERR`)",
    "CURLOPT_HEADER": "put the response headers in front of the body",
    "CURLOPT_NOPROGRESS": "1 (the default) turns progress reports off; 0 lets `CURLOPT_PROGRESSFUNCTION` run",
    "CURLOPT_NOBODY": "leave the body out (HTTP HEAD)",
    "CURLOPT_FAILONERROR": "HTTP status 400 and above fails the transfer (error 22)",
    "CURLOPT_UPLOAD": "upload, from `CURLOPT_INFILE` or `CURLOPT_READFUNCTION`",
    "CURLOPT_POST": "HTTP POST",
    "CURLOPT_FTPLISTONLY": "FTP: names only in a directory listing",
    "CURLOPT_FTPAPPEND": "FTP: append to the remote file instead of replacing it",
    "CURLOPT_NETRC": "use `~/.netrc` for the login (`CURL_NETRC_*`)",
    "CURLOPT_FOLLOWLOCATION": "follow `Location:` redirects (at most `CURLOPT_MAXREDIRS`, 20 by default)",
    "CURLOPT_TRANSFERTEXT": "FTP: ASCII transfer mode",
    "CURLOPT_PUT": "HTTP PUT of the upload data",
    "CURLOPT_AUTOREFERER": "set `Referer:` when following a redirect",
    "CURLOPT_PROXYPORT": "port of the proxy",
    "CURLOPT_HTTPPROXYTUNNEL": "tunnel through the HTTP proxy with CONNECT",
    "CURLOPT_SSL_VERIFYPEER": "verify the server's certificate (1, the default)",
    "CURLOPT_MAXREDIRS": "most redirects to follow (20 for a new handle)",
    "CURLOPT_FILETIME": "ask for the remote file's time (`curl_getinfo` \"filetime\")",
    "CURLOPT_MAXCONNECTS": "size of the handle's connection cache",
    "CURLOPT_CLOSEPOLICY": "old libcurl option; libcurl 7.88 rejects it (`curl_errno` 48)",
    "CURLOPT_FRESH_CONNECT": "use a new connection for the next transfer",
    "CURLOPT_FORBID_REUSE": "close the connection after the transfer",
    "CURLOPT_CONNECTTIMEOUT": "connect time limit, seconds",
    "CURLOPT_HTTPGET": "back to HTTP GET after a POST or PUT",
    "CURLOPT_SSL_VERIFYHOST": "check the certificate's name against the host (2, the default)",
    "CURLOPT_HTTP_VERSION": "HTTP version to use (`CURL_HTTP_VERSION_*`)",
    "CURLOPT_FTP_USE_EPSV": "FTP: try EPSV before PASV",
    "CURLOPT_SSLENGINE_DEFAULT": "use the crypto engine as default (any value)",
    "CURLOPT_DNS_USE_GLOBAL_CACHE": "old option, 1 for a new handle; libcurl accepts and ignores it",
    "CURLOPT_DNS_CACHE_TIMEOUT": "seconds a name lookup is kept (120 for a new handle)",
    "CURLOPT_COOKIESESSION": "start a new cookie session: drop session cookies read from a file",
    "CURLOPT_BUFFERSIZE": "receive buffer size, bytes",
    "CURLOPT_NOSIGNAL": "libcurl uses no signals",
    "CURLOPT_PROXYTYPE": "kind of proxy (`CURLPROXY_*`)",
    "CURLOPT_UNRESTRICTED_AUTH": "send the login also to the hosts redirects lead to",
    "CURLOPT_FTP_USE_EPRT": "FTP: try EPRT before PORT",
    "CURLOPT_HTTPAUTH": "HTTP authentication methods (`CURLAUTH_*` bits)",
    "CURLOPT_FTP_CREATE_MISSING_DIRS": "FTP: make missing folders of the upload path",
    "CURLOPT_PROXYAUTH": "proxy authentication methods (`CURLAUTH_*` bits)",
    "CURLOPT_FTP_SSL": "FTP: TLS use (`CURLFTPSSL_*`)",
    "CURLOPT_TCP_NODELAY": "TCP_NODELAY on the connection",
    "CURLOPT_FTPSSLAUTH": "FTP: AUTH TLS or AUTH SSL first (`CURLFTPAUTH_*`)",
    "CURLOPT_TIMEOUT_MS": "`CURLOPT_TIMEOUT` in milliseconds",
    "CURLOPT_CONNECTTIMEOUT_MS": "`CURLOPT_CONNECTTIMEOUT` in milliseconds",
    "CURLOPT_FILE": "write the body to this file",
    "CURLOPT_URL": "the URL to transfer",
    "CURLOPT_PROXY": "proxy to use, `host[:port]` or a URL",
    "CURLOPT_USERPWD": "`user:password` for the server",
    "CURLOPT_PROXYUSERPWD": "`user:password` for the proxy",
    "CURLOPT_RANGE": "byte range(s) to get, e.g. `\"0-99\"`",
    "CURLOPT_INFILE": "upload from this file; a read function receives it as its second argument",
    "CURLOPT_POSTFIELDS": "request body (and HTTP POST)",
    "CURLOPT_REFERER": "`Referer:` header",
    "CURLOPT_FTPPORT": "FTP: active mode with this address (`\"-\"`: the default one)",
    "CURLOPT_USERAGENT": "`User-Agent:` header",
    "CURLOPT_COOKIE": "`Cookie:` header, `\"name=value; name2=value2\"`",
    "CURLOPT_HTTPHEADER": "extra request headers, one `\"Name: value\"` per entry",
    "CURLOPT_SSLCERT": "client certificate file",
    "CURLOPT_SSLCERTPASSWD": "passphrase of the client key or certificate",
    "CURLOPT_QUOTE": "FTP commands to send before the transfer",
    "CURLOPT_WRITEHEADER": "write the response headers to this file",
    "CURLOPT_COOKIEFILE": "read cookies from this file (`\"\"`: just turn the cookie engine on)",
    "CURLOPT_CUSTOMREQUEST": "request method to send instead of GET or POST",
    "CURLOPT_STDERR": "where `CURLOPT_VERBOSE` output goes",
    "CURLOPT_POSTQUOTE": "FTP commands to send after the transfer",
    "CURLOPT_INTERFACE": "local interface or address to send from",
    "CURLOPT_KRB4LEVEL": "Kerberos security level for FTP",
    "CURLOPT_CAINFO": "certificate authority bundle to verify the server with",
    "CURLOPT_RANDOM_FILE": "old option; libcurl accepts and ignores it",
    "CURLOPT_EGDSOCKET": "old option; libcurl accepts and ignores it",
    "CURLOPT_COOKIEJAR": "write all cookies to this file when the handle is released",
    "CURLOPT_SSL_CIPHER_LIST": "TLS ciphers to allow",
    "CURLOPT_SSLCERTTYPE": "format of the client certificate (`\"PEM\"`, `\"DER\"`, `\"P12\"`)",
    "CURLOPT_SSLKEY": "client private key file",
    "CURLOPT_SSLKEYTYPE": "format of the client key",
    "CURLOPT_SSLENGINE": "crypto engine for the private key",
    "CURLOPT_CAPATH": "folder of certificate authorities",
    "CURLOPT_ENCODING": "`Accept-Encoding:` and decoding (`\"\"`: every encoding libcurl has)",
    "CURLOPT_PRIVATE": "any text of the script's, read back with `curl_getinfo(ch, CURLINFO_PRIVATE)`",
    "CURLOPT_HTTP200ALIASES": "status lines to treat as `HTTP/1.0 200`",
    "CURLOPT_RETURNTRANSFER": "true: `curl_exec()` returns the body; false: the body goes to the output",
    "CURLOPT_BINARYTRANSFER": "remembered only; the body is never changed",
    "CURLOPT_WRITEFUNCTION": "function called with each piece of the body",
    "CURLOPT_READFUNCTION": "function asked for upload data",
    "CURLOPT_PROGRESSFUNCTION": "function called with progress totals (needs `CURLOPT_NOPROGRESS` 0)",
    "CURLOPT_HEADERFUNCTION": "function called with each response header line",
    "CURLOPT_IPRESOLVE": "IP version of the addresses to use (`CURL_IPRESOLVE_*`)",
    "CURLOPT_POSTREDIR": "keep POST on these redirects (`CURL_REDIR_POST_*` bits)",
    "CURLOPT_TCP_KEEPALIVE": "TCP keepalive probes on the connection",
    "CURLOPT_TCP_KEEPIDLE": "seconds idle before the first keepalive probe",
    "CURLOPT_TCP_KEEPINTVL": "seconds between keepalive probes",
    "CURLOPT_SSL_OPTIONS": "TLS behaviour bits (`CURLSSLOPT_*`)",
    "CURLOPT_EXPECT_100_TIMEOUT_MS": "milliseconds to wait for `100 Continue` before sending the body",
    "CURLOPT_PIPEWAIT": "wait for a connection to multiplex on (HTTP/2) rather than open another",
    "CURLOPT_USERNAME": "user name for the server",
    "CURLOPT_PASSWORD": "password for the server",
    "CURLOPT_NOPROXY": "hosts to reach without the proxy, comma-separated (`\"*\"`: all)",
    "CURLOPT_RESOLVE": "`\"host:port:address\"` entries used instead of name lookups",
    "CURLOPT_XOAUTH2_BEARER": "OAuth 2.0 bearer token",
    "CURLOPT_PROXYHEADER": "request headers sent to the proxy only",
    "CURLOPT_PINNEDPUBLICKEY": "the server's public key: a key file, or `sha256//` hashes",
    "CURLOPT_UNIX_SOCKET_PATH": "connect through this Unix socket instead of TCP",
    "CURLOPT_DEFAULT_PROTOCOL": "scheme for URLs without one",
    "CURLOPT_CONNECT_TO": "`\"host:port:to_host:to_port\"` entries: connect elsewhere, keep the name",
    "CURLOPT_PROXY_CAINFO": "certificate authority bundle to verify an HTTPS proxy with",
    "CURLOPT_ALTSVC": "Alt-Svc cache file (`\"\"`: in memory only)",
    "CURLOPT_HSTS": "HSTS cache file (`\"\"`: in memory only); a handle with it cannot be copied",
    "CURLOPT_PROTOCOLS_STR": "schemes allowed, e.g. `\"http,https\"`; others fail with 1",
    "CURLOPT_REDIR_PROTOCOLS_STR": "schemes a redirect may lead to",
    "CURLOPT_SAFE_UPLOAD": "true: a post-array value starting with `@` is text, not a file",
    "CURLOPT_XFERINFOFUNCTION": "function called with the handle and 64-bit progress totals (needs `CURLOPT_NOPROGRESS` 0)",
    "CURLOPT_MAXFILESIZE_LARGE": "largest body to accept, bytes (0: no cap)",
    "CURLOPT_MAX_SEND_SPEED_LARGE": "upload speed cap, bytes per second",
    "CURLOPT_MAX_RECV_SPEED_LARGE": "download speed cap, bytes per second",
}

# What each setting of `tarsk -s name=value` takes and does. A setting the
# command gains must be described here.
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


def man_page(name):
    page = MAN_PAGES.get(name, name)
    return code("man " + page) if page else ""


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
            row = (names, o["number"], OPTION_NOTES.get(o["name"], ""))
            row += (CHECKS[o["check"]],) if checked else ()
            body.append(row + (man_page(o["name"]),))
        out.append(table(header, body))
        out.append("\n")
    return "".join(out).rstrip("\n") + "\n"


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


def info_name(t, code_value):
    names = [c["name"] for c in t["constants"]
             if c["value"] == code_value and c["name"].startswith("CURLINFO_")]
    return " ".join(code(n) for n in names) or code_value


def render_info(t):
    rows = []
    for i in t["info"]:
        key = code('"%s"' % i["key"]) if i["in_array"] else "(single query only)"
        note = ""
        if i["empty_when_absent"]:
            note = "`\"\"` when libcurl has no text"
        elif i["kind"] == "string" and i["in_array"]:
            note = "left out when libcurl has no text"
        rows.append((key, info_name(t, i["code"]), i["kind"], note))
    rows.append((code('"request_header"'), code("CURLINFO_HEADER_OUT"), "string",
                 "only after a transfer with `CURLINFO_HEADER_OUT` set to 1"))
    return table(("Array key", "Single query", "Kind", "Note"), rows)


def render_errors(t):
    rows = [(code(c["name"]), c["value"]) for c in t["constants"] if c["name"].startswith("CURLE_")]
    return table(("Constant", "Value"), rows)


def render_multi_codes(t):
    rows = [(code(c["name"]), c["value"]) for c in t["constants"]
            if c["name"].startswith("CURLM_") or c["name"].startswith("CURLMSG_")]
    return table(("Constant", "Value"), rows)


def render_builtins(t):
    rows = [(code(b["usage"]), b["summary"]) for b in t["builtins"]]
    return table(("Built-in", "Result"), rows)


def render_settings(t):
    rows = []
    for name in t["settings"]:
        if name not in SETTINGS:
            raise SystemExit("gen_docs: setting %r has no description: add it to SETTINGS in "
                             "tools/gen_docs.py" % name)
        rows.append((code(name),) + SETTINGS[name])
    return table(("Setting", "Value", "Effect"), rows)


RENDERERS = {
    "functions": render_functions,
    "options": render_options,
    "constants": render_constants,
    "info": render_info,
    "errors": render_errors,
    "multi_codes": render_multi_codes,
    "builtins": render_builtins,
    "settings": render_settings,
}


# ---- driving ------------------------------------------------------------------

def load_tables(args):
    binary = args.tables
    if binary is None:
        build = args.build
        if build is None:
            for candidate in ("build/test", "build/asan", "build/release", "build"):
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
    return REGION.sub(replace, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--write", action="store_true", help="rewrite the regions in place")
    parser.add_argument("--tables", help="tarsk_doc_tables to run")
    parser.add_argument("--build", help="build folder to build tarsk_doc_tables in")
    args = parser.parse_args()
    tables = load_tables(args)
    stale = []
    for name in sorted(os.listdir(DOCS)):
        if not name.endswith(".md"):
            continue
        path = os.path.join(DOCS, name)
        with open(path, encoding="utf-8") as f:
            old = f.read()
        new = render_file(old, tables, path)
        if new == old:
            continue
        if args.write:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            print("gen_docs: rewrote docs/%s" % name)
        else:
            stale.append(name)
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), new.splitlines(True), "docs/" + name, "generated"))
    if stale:
        print("\ngen_docs: the tables in %s differ from the code. Run\n"
              "    tools/gen_docs.py --write\n"
              "and commit the result." % ", ".join("docs/" + s for s in stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
