#!/usr/bin/env bash
# bench_fat_vs_mtools.sh [BUILD_DIR]: the image's FAT library (through the fatimage
# tool) and mtools side by side, doing the same work on the same kind of image in the
# same run: a 64 MiB file written and read back sequentially, and 2,000 small files
# created in one folder. Each figure is the best of RUNS runs (default 5; the runs of
# the two programs alternate, so a busy host disturbs both alike); the ratio is
# mtools' time over ours (above 1: the library is faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/host}
runs=${RUNS:-5}
export MTOOLS_SKIP_CHECK=1
if ! fatimage=$(find "$build" -type f -name fatimage -perm -u+x 2>/dev/null | head -n 1) || [ -z "$fatimage" ]; then
  cmake --build "$build" --target fatimage >/dev/null
  fatimage=$(find "$build" -type f -name fatimage -perm -u+x | head -n 1)
fi
# Images live in memory (tmpfs) when possible, so that the figures show the two
# programs rather than the host's disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom >"$work/big.bin"
python3 - "$work/small" <<'PY'
import os, sys
d = sys.argv[1]
os.makedirs(d)
for i in range(2000):
    with open(os.path.join(d, "%04d small file.dat" % i), "wb") as f:
        f.write(os.urandom(1024))
PY

fresh() { rm -f "$1"; mkfs.fat -F 32 -C "$1" $((256 * 1024)) >/dev/null; }
# measure TOOL WORKLOAD: "wall cpu" in milliseconds of one run; cpu is the user and
# system time of the program itself (to the microsecond), the figure that a busy host
# disturbs least.
measure() {
  local tool=$1 what=$2
  local img="$work/$tool.img"
  case $what in
    write | small) fresh "$img" ;;
    read) [ -f "$img.read" ] || { fresh "$img.read"; prepare_read "$tool" "$img.read"; }; img="$img.read" ;;
  esac
  local wc
  wc=$(python3 -c '
import resource, subprocess, sys, time
cpu = lambda: (lambda r: r.ru_utime + r.ru_stime)(resource.getrusage(resource.RUSAGE_CHILDREN))
before, start = cpu(), time.monotonic()
subprocess.run(["bash", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
print(round(wall * 1000), round((cpu() - before) * 1000))
' "$(declare -f run); fatimage='$fatimage' work='$work' run $tool $what '$img'")
  # The bytes read back are checked outside the timed part.
  if [ "$what" = read ] && ! cmp -s "$work/out.bin" "$work/big.bin"; then
    echo "$tool: the file read back differs" >&2
    exit 1
  fi
  echo "$wc"
}
prepare_read() {
  if [ "$1" = mtools ]; then mcopy -i "$2" "$work/big.bin" ::/big.bin; else "$fatimage" put "$2" "$work/big.bin" /big.bin; fi
}
run() {
  local tool=$1 what=$2 img=$3
  case $tool-$what in
    mtools-write) mcopy -i "$img" "$work/big.bin" ::/big.bin ;;
    mtools-read) mcopy -n -i "$img" ::/big.bin "$work/out.bin" ;;
    mtools-small) mcopy -s -i "$img" "$work/small" ::/small ;;
    fat-write) "$fatimage" put "$img" "$work/big.bin" /big.bin ;;
    fat-read) "$fatimage" get "$img" /big.bin "$work/out.bin" ;;
    fat-small) "$fatimage" from-dir "$img" "$work/small" /small ;;
  esac
}

ratio() { python3 -c "import sys; print('%.2f' % (int(sys.argv[1]) / max(int(sys.argv[2]), 1)))" "$1" "$2"; }
printf '%-32s %22s %22s %14s\n' "workload (FAT32, 256 MiB image)" "mtools wall/cpu ms" "ours wall/cpu ms" "ratio wall/cpu"
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
for what in write read small; do
  mw= mc= fw= fc=
  for _ in $(seq "$runs"); do
    read -r w c < <(measure mtools "$what"); mw=$(min "$mw" "$w"); mc=$(min "$mc" "$c")
    read -r w c < <(measure fat "$what"); fw=$(min "$fw" "$w"); fc=$(min "$fc" "$c")
  done
  case $what in
    write) label="sequential write, 64 MiB" ;;
    read) label="sequential read, 64 MiB" ;;
    small) label="2,000 small files (1 KiB, LFN)" ;;
  esac
  printf '%-32s %22s %22s %14s\n' "$label" "$mw / $mc" "$fw / $fc" "$(ratio "$mw" "$fw") / $(ratio "$mc" "$fc")"
done
# Both images pass the checker after the small-file run.
fsck.fat -n "$work/fat.img" >/dev/null && fsck.fat -n "$work/mtools.img" >/dev/null && echo "fsck.fat: both clean"
