#!/usr/bin/env bash
# Installs what it needs, builds, makes a sample update package on a card image and
# boots the simulated device on it. Extra arguments go to the simulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
tools=build/host/tools

# The sample: a firmware image for the internal flash and an updater stage file, written by
# the package builder straight onto the external volume of a fresh card.
sample=build/sample
rm -rf "$sample" && mkdir -p "$sample"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) & 0xFF for i in range(48 * 1024)))' \
  > "$sample/firmware.bin"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 13 + 1) & 0xFF for i in range(16 * 1024)))' \
  > "$sample/updater.bin"
"$tools/fatimage/fatimage" card "$sample/card.img" 512 >/dev/null
"$tools/package_builder/package_builder" --card "$sample/card.img" --stage "$sample/updater.bin" \
  --element "0x08000000:$sample/firmware.bin" --name "Sample update" >/dev/null

# One boot performs the update run; a successful run ends in the device reset.
"$tools/simulator/tambrel_sim" --card "$sample/card.img" --flash "$sample/flash.img" \
  --max-seconds 10 "$@"
if cmp -s -n $((48 * 1024)) "$sample/firmware.bin" "$sample/flash.img"; then
  echo "The internal flash ($sample/flash.img) holds the sample firmware."
else
  echo "The internal flash does not hold the sample firmware." >&2
  exit 1
fi
