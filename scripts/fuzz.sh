#!/usr/bin/env bash
# fuzz.sh SECONDS: builds the libFuzzer targets (executables named fuzz_*) with clang
# and runs each one from its seed corpus, SECONDS in all: the FAT fuzzer (whole card images,
# the slowest inputs) takes a quarter, the others share the rest.
set -euo pipefail
total=${1:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DVESK_FUZZ=ON -DVESK_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
mapfile -t names < <(ninja -C "$dir" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if ((${#names[@]} == 0)); then
  echo "no fuzz targets"; exit 0
fi
cmake --build "$dir" -j "$(nproc)" --target "${names[@]}"
fat_seconds=$((total / 4))
((fat_seconds < 1)) && fat_seconds=1
other_seconds=$(((total - fat_seconds) / (${#names[@]} > 1 ? ${#names[@]} - 1 : 1)))
((other_seconds < 1)) && other_seconds=1
for name in "${names[@]}"; do
  seconds=$other_seconds
  [ "$name" = fuzz_fatfs ] && seconds=$fat_seconds
  t=$(find "$dir" -type f -name "$name" -perm -u+x | head -n 1)
  corpus=$(mktemp -d)
  seeds="$(dirname "$t")/${name}_seeds"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "-- $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -rss_limit_mb=4096 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
