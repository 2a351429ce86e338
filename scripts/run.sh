#!/usr/bin/env bash
# Installs what it needs, builds, makes a sample update package on a card image and
# boots the simulated device on it. Extra arguments go to the simulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/host/tools/simulator/tambrel_sim "$@"
