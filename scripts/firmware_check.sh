#!/usr/bin/env bash
# The firmware check for the real core (Cortex-M33): links the image into an ELF with its map
# and raw binary and prints its size against the RAM budget with the biggest contributors;
# proves that a link past the budget fails; reports each thread's deepest stack use against
# its declared stack; and boots the kernel's smoke-test image on an emulated Cortex-M33.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/firmware
# Bytes of the budget probe's array: the budget itself, so any image plus the array is over.
probe_bytes=425480
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja -DVESK_FIRMWARE=ON -DVESK_BENCHMARKS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DVESK_FIRMWARE_BUDGET_PROBE=$probe_bytes "${launcher[@]}" >/dev/null
log=$dir/firmware_check.log
if ! cmake --build "$dir" -j "$(nproc)" >"$log" 2>&1; then
  cat "$log"
  echo "firmware build failed"
  exit 1
fi

echo "-- image size"
python3 "$root/scripts/firmware_size.py" --map "$dir/tambrel_firmware.map"

echo "-- a link past the budget fails"
if cmake --build "$dir" --target tambrel_firmware_budget_probe >"$log" 2>&1; then
  echo "FAIL: the image with a $probe_bytes-byte array linked"
  exit 1
fi
for expected in "exceed the RAM budget before the heap" "OVER the budget of 425,480 bytes"; do
  if ! grep -q "$expected" "$log"; then
    cat "$log"
    echo "FAIL: the failed link did not say \"$expected\""
    exit 1
  fi
done
grep "OVER the budget" "$log"

echo "-- stack use"
python3 "$root/scripts/firmware_stack.py" "$dir/tambrel_firmware.map"

echo "-- kernel port smoke test on QEMU (mps2-an505)"
timeout 120 python3 "$root/targets/qemu_an505/smoke_test.py" "$dir/vesk_an505_smoke.elf" --timeout 60
