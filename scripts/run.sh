#!/usr/bin/env bash
# The main job: installs what it needs, builds, makes a sample update package with every stage
# (firmware, both Si917 images, resources with folders) and boots the simulated device on it,
# with the live view of both displays when the output is a terminal. Extra arguments go to the
# simulator (see build/host/tools/simulator/tambrel_sim --help); its exit status is the script's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
tools=build/host/tools

sample=build/sample
rm -rf "$sample" && mkdir -p "$sample/in" "$sample/resources"
python3 - "$sample" <<'PY'
import os, sys
root = sys.argv[1]
def write(path, size, step):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes((i * step + 3) & 0xFF for i in range(size)))
write(f"{root}/in/firmware.bin", 48 * 1024, 7)
write(f"{root}/in/updater.bin", 16 * 1024, 13)
write(f"{root}/in/si917_radio.bin", 24 * 1024, 5)
write(f"{root}/in/si917_app.bin", 32 * 1024, 11)
for i, name in enumerate(["fonts/small.fnt", "fonts/large.fnt", "images/logo.bin", "images/icons/battery.bin",
                          "sounds/start.wav", "readme.txt"]):
    write(f"{root}/resources/{name}", 2000 + 1500 * i, 3 + i)
PY

# The package folder stands for the card's /ext; the simulator puts it on a fresh card.
"$tools/package_builder/package_builder" --out "$sample/package" --name "Sample update" \
  --stage "$sample/in/updater.bin" --element "0x08000000:$sample/in/firmware.bin" \
  --sil-radio-fw "$sample/in/si917_radio.bin" --sil-fw "$sample/in/si917_app.bin" \
  --resources "$sample/resources" >/dev/null

# One boot performs the update run; a successful run ends in the device reset (exit 0). In a
# terminal the live view shows it at the device's own speed (a later --pace wins).
pace=()
[ -t 1 ] && pace=(--pace 1)
status=0
"$tools/simulator/tambrel_sim" --package "$sample/package" --card "$sample/card.img" \
  --flash "$sample/flash.img" --si917-out "$sample/si917" --max-seconds 120 "${pace[@]}" "$@" || status=$?
if [ "$status" = 0 ]; then
  cmp -s -n $((48 * 1024)) "$sample/in/firmware.bin" "$sample/flash.img" ||
    { echo "The internal flash does not hold the sample firmware." >&2; exit 1; }
  echo "The internal flash ($sample/flash.img) holds the sample firmware, the Si917 received both images" \
    "($sample/si917/), and the card image is $sample/card.img."
fi
exit "$status"
