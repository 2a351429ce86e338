#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from the project's .clang-format style.
# With --fix, rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  printf 'not formatted (run scripts/format_check.sh --fix):\n' >&2
  grep -o '^[^:]*\.[ch]p*:' <<<"$out" | sort -u | sed 's/:$//; s/^/  /' >&2
  exit 1
fi
echo "format: ${#files[@]} files clean"
