#!/usr/bin/env bash
# bench_fat_vs_mtools.sh [BUILD_DIR]: the image's FAT library (through the fatimage
# tool) and mtools side by side, doing the same work on the same kind of image in the
# same run: a 64 MiB file written and read back sequentially, and 2,000 small files
# created in one folder. Each figure is the best of three runs; the ratio is mtools'
# time over ours (above 1: the library is faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/host}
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
now() { date +%s%N; }
# best TOOL WORKLOAD: best wall time in milliseconds of three runs
best() {
  local tool=$1 what=$2 t best=
  for _ in 1 2 3; do
    local img="$work/$tool.img"
    case $what in
      write) fresh "$img" ;;
      read) [ -f "$img.read" ] || { fresh "$img.read"; prepare_read "$tool" "$img.read"; } ; img="$img.read" ;;
      small) fresh "$img" ;;
    esac
    local s; s=$(now)
    run "$tool" "$what" "$img"
    t=$((($(now) - s) / 1000000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
prepare_read() {
  if [ "$1" = mtools ]; then mcopy -i "$2" "$work/big.bin" ::/big.bin; else "$fatimage" put "$2" "$work/big.bin" /big.bin; fi
}
run() {
  local tool=$1 what=$2 img=$3
  case $tool-$what in
    mtools-write) mcopy -i "$img" "$work/big.bin" ::/big.bin ;;
    mtools-read) mcopy -n -i "$img" ::/big.bin "$work/out.bin"; cmp -s "$work/out.bin" "$work/big.bin" ;;
    mtools-small) mcopy -s -i "$img" "$work/small" ::/small ;;
    fat-write) "$fatimage" put "$img" "$work/big.bin" /big.bin ;;
    fat-read) "$fatimage" get "$img" /big.bin "$work/out.bin"; cmp -s "$work/out.bin" "$work/big.bin" ;;
    fat-small) "$fatimage" from-dir "$img" "$work/small" /small ;;
  esac
}

printf '%-34s %10s %10s %8s\n' "workload (FAT32, 256 MiB image)" "mtools ms" "ours ms" "ratio"
for what in write read small; do
  m=$(best mtools "$what")
  f=$(best fat "$what")
  case $what in
    write) label="sequential write, 64 MiB" ;;
    read) label="sequential read, 64 MiB" ;;
    small) label="2,000 small files (1 KiB, LFN)" ;;
  esac
  ratio=$(python3 -c "print('%.2f' % ($m / max($f, 1)))")
  printf '%-34s %10d %10d %8s\n' "$label" "$m" "$f" "$ratio"
done
# Both images pass the checker after the small-file run.
fsck.fat -n "$work/fat.img" >/dev/null && fsck.fat -n "$work/mtools.img" >/dev/null && echo "fsck.fat: both clean"
