#!/usr/bin/env bash
# Speed of Vistrel beside the peers (the minimum-barrier method, and OpenCV contrib's
# spectral-residual and fine-grained static saliency where contrib is installed), in one run: warm compute per photo (median per folder, the methods taking turns on each photo),
# time and peak memory on upscaled photos (build/bench/speed_table), then the whole batch per
# photo (reading, computing and writing) and a one-photo process from start to end. Every method
# runs on one CPU with one OpenCV thread. The photos are read where they lie.
#
# Usage: bench/speed_compare.sh [--build DIR] [--size WxH ...] [--work-size N] <photos dir> ...
#
#   --build DIR  build folder (default: $VISTREL_BUILD_DIR, else build/ at the top of the project)
#   --size WxH   large size for the table (default 1920x1080 and 4000x3000); repeatable
#   --work-size N  adds Vistrel with --work-size N to the table and to the whole runs
#   photos dir   folders of photos (*.jpg); the batch and one-photo runs use the first
set -euo pipefail

usage() {
  sed -n '/^# Usage:/,/^#   photos dir/p' "$0" | sed 's/^# \{0,1\}//'
  exit "${1:-2}"
}

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$repo/build}
sizes=()
work_size=
while (($#)); do
  case "$1" in
    --build) (($# >= 2)) || usage; build=$2; shift 2 ;;
    --size) (($# >= 2)) || usage; sizes+=(--size "$2"); shift 2 ;;
    --work-size) (($# >= 2)) || usage; work_size=$2; sizes+=(--work-size "$2"); shift 2 ;;
    -h | --help) usage 0 ;;
    --*) echo "speed_compare.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
(($# >= 1)) || usage
for dir in "$@"; do
  [[ -d $dir ]] || { echo "speed_compare.sh: $dir is not a folder" >&2; exit 2; }
done
table=$build/bench/speed_table
vistrel=$build/app/Vistrel
peer=$build/studies/peers/peer_saliency
[[ -x $table && -x $vistrel ]] || { echo "speed_compare.sh: build $table and $vistrel first" >&2; exit 2; }

pin=()
cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2> /dev/null | tr ',-' '\n' | tail -1)
if command -v taskset > /dev/null && [[ -n $cpu ]]; then pin=(taskset -c "$cpu"); fi
export OPENCV_FOR_THREADS_NUM=1 OMP_NUM_THREADS=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${pin[@]}" "$table" ${sizes[@]+"${sizes[@]}"} "$@"

photos=${1%/}
count=$(find "$photos" -maxdepth 1 -type f -name '*.jpg' | wc -l)
first=$(find "$photos" -maxdepth 1 -type f -name '*.jpg' | LC_ALL=C sort | head -1)
[[ -n $first ]] || exit 0
# one photo in a folder of its own for the peer driver: a link, not a copy
mkdir -p "$work/one" "$work/out"
ln -s "$(cd "$(dirname "$first")" && pwd)/$(basename "$first")" "$work/one/"

seconds() { # wall seconds of a command, the best of three
  local best=
  for _ in 1 2 3; do
    local start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1 || true
    local t
    t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", b - a}')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN {exit !(t < b)}'; then best=$t; fi
  done
  echo "$best"
}

echo
echo "| whole runs, one CPU | batch of $count photos, per photo | one photo, whole process |"
echo "|---|---:|---:|"
batch=$(seconds "${pin[@]}" "$vistrel" "$photos/*.jpg" "$work/out/")
single=$(seconds "${pin[@]}" "$vistrel" "$first" "$work/out/")
awk -v b="$batch" -v n="$count" -v s="$single" \
  'BEGIN {printf "| Vistrel | %.1f ms | %.0f ms |\n", 1000 * b / n, 1000 * s}'
if [[ -n $work_size ]]; then
  batch=$(seconds "${pin[@]}" "$vistrel" --work-size "$work_size" "$photos/*.jpg" "$work/out/")
  single=$(seconds "${pin[@]}" "$vistrel" --work-size "$work_size" "$first" "$work/out/")
  awk -v w="$work_size" -v b="$batch" -v n="$count" -v s="$single" \
    'BEGIN {printf "| Vistrel --work-size %s | %.1f ms | %.0f ms |\n", w, 1000 * b / n, 1000 * s}'
fi
if [[ -x $peer ]]; then
  for method in $("$peer" --methods); do
    batch=$(seconds "${pin[@]}" "$peer" "$method" "$photos" "$work/out")
    single=$(seconds "${pin[@]}" "$peer" "$method" "$work/one" "$work/out")
    label="OpenCV $method"
    [[ $method == minimum-barrier ]] && label="minimum barrier"
    awk -v m="$label" -v b="$batch" -v n="$count" -v s="$single" \
      'BEGIN {printf "| %s | %.1f ms | %.0f ms |\n", m, 1000 * b / n, 1000 * s}'
  done
fi
