#!/usr/bin/env bash
# Installs what the project needs, then runs every check and says which
# passed: the sources' formatting, the plain and the sanitizer suites
# (AddressSanitizer and UndefinedBehaviorSanitizer; each a build and all its
# tests), each fuzz target for a fixed budget, and a one-round benchmark
# smoke run. Each step is printed as it starts; a failed step does not stop
# the later ones. The last line is "N passed, M failed", and the exit code
# is non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
failures=()

# Runs one counted step: its label, then the command.
step() {
  local label=$1
  shift
  echo "== $label =="
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$label")
  fi
}

# One configure, build and test preset of CMakePresets.json; the test
# presets carry the sanitizer options.
suite() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}

# Each fuzz target counts on its own: tools/fuzz.sh ends with
# "fuzzing: N passed, M failed"; without that line (the fuzz build failed)
# the fuzzing counts as one failure.
fuzz() {
  local log
  log=$(mktemp /tmp/tarsk-fuzz-log.XXXXXX)
  bash tools/fuzz.sh "${TARSK_FUZZ_SECONDS:-60}" 2>&1 | tee "$log"
  local summary
  summary=$(sed -n 's/^fuzzing: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p' "$log" | tail -1)
  rm -f "$log"
  if [ -z "$summary" ]; then
    failed=$((failed + 1))
    failures+=("fuzz build")
    return
  fi
  read -r fuzz_passed fuzz_failed <<<"$summary"
  passed=$((passed + fuzz_passed))
  failed=$((failed + fuzz_failed))
  [ "$fuzz_failed" -eq 0 ] || failures+=("$fuzz_failed fuzz target(s)")
}

step "formatting (.clang-format)" bash tools/format.sh
step "plain build and tests (preset plain)" suite plain
step "sanitizer build and tests (preset asan)" suite asan
echo "== fuzzing, a fixed budget per target (preset fuzz) =="
fuzz
step "benchmark smoke run (never a pass/fail on speed)" \
  bench/run --tarsk build/test/bin/tarsk --smoke

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
