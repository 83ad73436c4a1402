#!/usr/bin/python3
"""The waterfall page in a real browser: the example crawl's trace written as
.html is loaded from its file by Debian's headless Chromium. The DOM it
builds has one bar per HAR entry, failures marked, and totals that match
the HAR; the page names nothing outside itself; a screenshot is kept.

Usage: page_test.py TARSK EXAMPLE OUT_DIR   (TARSK_SERVERS_ENV names the env file)
"""

import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from server_env import with_servers  # noqa: E402

TARSK, EXAMPLE, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
failures = []


def check(label, ok, detail=""):
    print("%s: %s" % ("ok" if ok else "FAILED", label))
    if not ok:
        print("    " + str(detail)[:2000])
        failures.append(label)


def chromium(profile, *args):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return subprocess.run([CHROMIUM] + flags + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


class Dom(html.parser.HTMLParser):
    """Counts the bars and reads the totals' data attributes."""

    def __init__(self):
        super().__init__()
        self.bars = 0
        self.failed_bars = 0
        self.totals = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if "bar" in classes:
            self.bars += 1
            self.failed_bars += "failed" in classes
        if a.get("id") == "totals":
            self.totals = {k[5:]: v for k, v in a.items() if k.startswith("data-")}


os.makedirs(OUT, exist_ok=True)
page = os.path.join(OUT, "crawl.html")
run = subprocess.run([TARSK, "-s", "curl.trace=" + page, EXAMPLE], env=with_servers(),
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
check("the example runs", run.returncode == 0 and run.stderr == b"", run.stderr)
text = open(page, encoding="utf-8").read()
data = re.search(r'<script type="application/json" id="har">(.*?)</script>', text, re.S)
har = json.loads(data.group(1))
entries = har["log"]["entries"]
check("the example's 20 transfers and the redirect's hops", len(entries) == 22, len(entries))
check("the page loads nothing from outside",
      not re.search(r'(src|href)="(?!data:|#)', text) and "@import" not in text, "a reference")

with tempfile.TemporaryDirectory() as profile:
    dump = chromium(profile, "--dump-dom", "file://" + page)
dom = Dom()
dom.feed(dump.stdout.decode("utf-8", "replace"))
check("Chromium rendered the page", dump.returncode == 0 and dom.totals, dump.stderr[-500:])
check("one bar per entry", dom.bars == len(entries), (dom.bars, len(entries)))


def failed(e):
    return e["_curl_errno"] != 0 or e["_curl_error"] != "" or e["response"]["status"] >= 400


check("failures are marked (the 404 and the refused port)",
      dom.failed_bars == sum(map(failed, entries)) == 2, dom.failed_bars)
check("the totals: requests, failures, bytes",
      dom.totals.get("requests") == str(len(entries))
      and dom.totals.get("failed") == "2"
      and dom.totals.get("bytes") == str(sum(e["response"]["content"]["size"] for e in entries)),
      dom.totals)

shot = os.path.join(OUT, "crawl.png")
with tempfile.TemporaryDirectory() as profile:
    chromium(profile, "--window-size=1200,900", "--screenshot=" + shot, "file://" + page)
check("a screenshot is kept in " + shot, os.path.getsize(shot) > 10000, "no screenshot")

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
