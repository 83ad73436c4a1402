#!/usr/bin/env bash
# Holds the project's own C and C++ sources (every tracked .c, .cpp and .h
# file) to .clang-format with clang-format 14. Without arguments it checks
# and fails naming the files that differ; --fix rewrites them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  # A tree without git (an unpacked archive): every source outside the builds.
  mapfile -t files < <(find . -path ./build -prune -o -path './build*' -prune -o \
    -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${differ[@]}"
  echo "run tools/format.sh --fix, then review and commit the result"
  exit 1
fi
echo "formatting: ${#files[@]} files as .clang-format says"
