#!/usr/bin/env bash
# The main job: installs what the project needs, builds tarsk with the curl
# module with the release preset (build/release), starts the local test
# servers and runs the examples against them, then stops the servers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release

if [ "${1:-}" = "--examples" ]; then
  # Inside `tests/servers/servers run`: the servers' variables are set.
  tarsk=$build/bin/tarsk
  out=$build/demo
  mkdir -p "$out"
  echo "== examples/fetch.tk: one GET from httpbin =="
  "$tarsk" examples/fetch.tk
  echo
  echo "== examples/fetch.tk: a static file over HTTPS =="
  "$tarsk" examples/fetch.tk "$HTTPS_URL/hello.txt"
  echo
  echo "== examples/download.tk: 64 MiB to $out/64m.bin =="
  "$tarsk" examples/download.tk "$STATIC_URL/64m.bin" "$out/64m.bin"
  rm -f "$out/64m.bin"
  echo
  echo "== examples/parallel.tk: six transfers through one multi handle =="
  "$tarsk" examples/parallel.tk
  echo
  echo "== examples/stream.tk: 64 MiB read as a URL stream, with notifications =="
  "$tarsk" -s url_streams=1 examples/stream.tk "$STATIC_URL/64m.bin"
  echo
  echo "== examples/resilient.tk: retries, a resumed download, an idle limit, a host rate =="
  "$tarsk" examples/resilient.tk
  echo
  echo "== examples/trace.tk: a crawl of 20 transfers, traced to $out/crawl.har and .html =="
  "$tarsk" -s curl.trace="$out/crawl.har" examples/trace.tk
  "$tarsk" -s curl.trace="$out/crawl.html" examples/trace.tk >/dev/null
  /usr/bin/python3 - "$out/crawl.har" "$out/crawl.html" tests/trace/har-1.2.schema.json <<'CHECK'
import json, re, sys
import jsonschema
har = json.load(open(sys.argv[1]))
jsonschema.validate(har, json.load(open(sys.argv[3])))
page = open(sys.argv[2], encoding="utf-8").read()
embedded = json.loads(re.search(r'id="har">(.*?)</script>', page, re.S).group(1))
entries = har["log"]["entries"]
assert len(entries) == len(embedded["log"]["entries"]) == 22, len(entries)
failed = [e["request"]["url"] for e in entries if e["_curl_errno"] or e["response"]["status"] >= 400]
print("trace: %d requests, valid HAR 1.2, failed: %s" % (len(entries), ", ".join(failed)))
CHECK
  exit 0
fi

bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarsk curl
exec tests/servers/servers run bash "$0" --examples
