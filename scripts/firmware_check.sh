#!/usr/bin/env bash
# Compiles the image's own code for the real core (object files only) and prints
# its code and data size against the RAM budget of the image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/firmware
bash "$root/scripts/build.sh" "$dir" -DVESK_FIRMWARE=ON -DVESK_BENCHMARKS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel
# The image's objects only: CMake's compiler probes are not part of it.
mapfile -t objects < <(find "$dir" \( -name '*.obj' -o -name '*.o' \) -not -path '*/CompilerId*' | sort)
if ((${#objects[@]} == 0)); then
  echo "no image objects yet"; exit 0
fi
arm-none-eabi-size -t "${objects[@]}" | tail -n 1 | awk -v budget=$((416 * 1024)) '{
  printf "image code %d bytes, data %d bytes, bss %d bytes; code+data %d of %d bytes budget\n",
         $1, $2, $3, $1 + $2, budget }'
