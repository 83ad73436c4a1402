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
  exit 0
fi

bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarsk curl
exec tests/servers/servers run bash "$0" --examples
