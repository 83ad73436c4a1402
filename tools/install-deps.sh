#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the test servers and the
# benchmarks need. Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake g++ pkg-config
  libcurl4-openssl-dev libcurl4-doc curl libssl-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev
  clang-14 libclang-rt-14-dev clang-format-14
  python3-httpbin gunicorn python3-pyftpdlib nginx-light openssl
  python3-pycurl python3-paramiko
  linux-perf valgrind
  python3-jsonschema chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
