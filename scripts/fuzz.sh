#!/usr/bin/env bash
# fuzz.sh SECONDS: builds the libFuzzer targets with clang and runs each one for a
# bounded time from its seed corpus.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/fuzz
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$dir" -DVESK_FUZZ=ON -DVESK_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
mapfile -t targets < <(find "$dir" -type f -name 'fuzz_*' -perm -u+x | sort)
for t in "${targets[@]}"; do
  corpus=$(mktemp -d)
  seeds="$dir/$(basename "$t")_seeds"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "-- $(basename "$t") for ${seconds}s"
  "$t" -max_total_time="$seconds" -rss_limit_mb=4096 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
