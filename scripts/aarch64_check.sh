#!/usr/bin/env bash
# The simulator on an aarch64 Linux host: cross-builds the simulator's, the kernel's and the
# core runtime's tests for aarch64 and runs them under qemu-user. Skipped (exit 0) when the
# cross compiler or qemu is missing; scripts/deps.sh installs both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64-static >/dev/null; then
  echo "aarch64 check skipped: no aarch64-linux-gnu-g++ or qemu-aarch64-static"
  exit 0
fi
dir=$root/build/aarch64
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BENCHMARKS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" "${launcher[@]}" >/dev/null
fi
targets=(sim_tests sim_safety_net_tests kernel_tests vesk_core_tests vesk_runtime_tests)
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
# Whole binaries, one process each: fewer emulator start-ups than one per test case. Death
# tests start the binary again, which needs the emulator registered with the kernel: left out.
for t in targets/sim/tests/sim_tests targets/sim/tests/sim_safety_net_tests lib/compat/freertos/tests/kernel_tests \
         core_libs/lib/vesk/core/tests/vesk_core_tests core_libs/lib/vesk/core/tests_runtime/vesk_runtime_tests; do
  echo "== aarch64: $(basename "$t")"
  qemu-aarch64-static -L /usr/aarch64-linux-gnu "$dir/$t" --gtest_brief=1 --gtest_filter='-*InHostCode*'
done
