#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed budget,
# starting from its seed corpus in tests/fuzz/<target>/. The targets are the
# build's own list (<build>/tests/fuzz/targets, one per add_fuzzer row).
# Fails on any finding (crash, sanitizer report, leak, timeout); prints each
# target as it starts and its executions when it ends. A finding's inputs
# are kept in <build>/findings/<target>/ with a replay command to run from
# the repository root; the last lines name each failed target
# ("FAILED: <target>") and end with "fuzzing: N passed, M failed".
# Usage: tools/fuzz.sh [seconds-per-target]   (default 60)
# The build is the "fuzz" preset; TARSK_FUZZ_BUILD names another folder for it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
build=${TARSK_FUZZ_BUILD:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
mapfile -t targets < "$build/tests/fuzz/targets"
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: the build lists no fuzz targets ($build/tests/fuzz/targets)" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target $(printf '%s_fuzzer ' "${targets[@]}")

work=$(mktemp -d /tmp/tarsk-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The same sanitizer settings with the suppressions file named from the
# repository root, for replay commands.
replay_env="ASAN_OPTIONS=$ASAN_OPTIONS LSAN_OPTIONS=suppressions=tools/lsan.supp UBSAN_OPTIONS=$UBSAN_OPTIONS"

failed=()
k=0
for t in "${targets[@]}"; do
  k=$((k + 1))
  echo "fuzz target $k of ${#targets[@]}: $t, ${seconds}s"
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  log="$work/$t/log"
  status=0
  # The first folder receives new inputs; the seed folder is only read.
  ("$root/$build/tests/fuzz/${t}_fuzzer" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "$root/tests/fuzz/$t") >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-18s %12s executions in %ss, exit %d\n' "$t" "${execs:-?}" "$seconds" "$status"
  if [ "$status" -ne 0 ] || ls "$work/$t/artifacts/"* >/dev/null 2>&1; then
    failed+=("$t")
    findings="$build/findings/$t"
    mkdir -p "$findings"
    cp "$work/$t/artifacts/"* "$findings/" 2>/dev/null || true
    echo "---- $t: finding (inputs kept in $findings) ----"
    # The report from its first line; the end of the log when there is none.
    if grep -q 'ERROR: \|runtime error:' "$log"; then
      sed -n '/ERROR: \|runtime error:/,$p' "$log" | head -50
    else
      grep -v '^#[0-9]' "$log" | tail -50
    fi
    for input in "$work/$t/artifacts/"*; do
      [ -e "$input" ] || continue
      echo "replay from the repository root:"
      echo "  $replay_env $build/tests/fuzz/${t}_fuzzer $findings/$(basename "$input")"
    done
  fi
done
for t in "${failed[@]}"; do echo "FAILED: $t"; done
echo "fuzzing: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed (${seconds}s each)"
[ ${#failed[@]} -eq 0 ]
