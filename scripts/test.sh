#!/usr/bin/env bash
# Installs what it needs, builds, and runs every test: the host suite, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the firmware
# check for the real core (linked image, size budget, QEMU smoke test), and a bounded fuzz run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc)

echo "== code style"
bash scripts/format_check.sh

echo "== host build and tests"
# Line tables only (-g1): backtraces and sanitizer reports keep their file and line, and the
# build costs about 40 % less than with full debug information.
bash scripts/build.sh build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir build/host --output-on-failure -j "$jobs" --timeout 300

echo "== sanitizer build and tests"
bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600

echo "== simulator on an aarch64 host (cross build under qemu-user)"
bash scripts/aarch64_check.sh

echo "== firmware check (Cortex-M33 link, budget, stack report, QEMU smoke test)"
bash scripts/firmware_check.sh

echo "== fuzzing (bounded)"
bash scripts/fuzz.sh "${VESK_FUZZ_SECONDS:-120}"
