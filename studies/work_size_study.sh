#!/usr/bin/env bash
# Question: a photo enlarged 4 or 8 times (cubic interpolation, as a camera photo of the same
# scene) is analysed at a working size; which way of bringing its map back to full size scores
# best against the enlarged mask, at which working size, and how close does it come to the map of
# the photo at its published size?
# Answer (dev photos, 2027-01-03; the tables are in docs/large-photos.md): the five ways score
# within 0.002 of each other in max F, MAE and weighted F at every working size (the enlarged
# masks know the outline only to a published-size pixel); the guided filter scores as well as any
# and is the fastest of those that follow the photo's edges. The working size decides the
# quality: with 480, max F is within 0.001 of the published-size map's or above it on both dev
# sets at x4 and x8, MAE within 0.002, weighted F at or above the published-size map's enlarged.
#
# Usage: studies/work_size_study.sh [--build DIR] [--jobs N] [--x8-limit N] OUT dataset_dir...
#   dataset_dir: folders holding images/ and masks/ (e.g. /work/shared/data/dev/SOD). Writes the
#   enlarged masks and the maps under OUT (outside the project: several GB at x8), scores them
#   with vistrel-eval per dataset and prints one table per factor. --x8-limit N: the first N
#   photos of each dataset at x8 (default 30; 0 takes all).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
jobs=4
x8_limit=30
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --x8-limit) x8_limit=$2; shift 2 ;;
    *) break ;;
  esac
done
(($# >= 2)) || { sed -n '/^# Usage:/,/^#   photos/p' "$0"; exit 2; }
out=$1
shift
study=$build/studies/work_size_study
eval_tool=$build/eval/vistrel-eval
export OPENCV_FOR_THREADS_NUM=1
work_sizes=400,480,512,640
methods=bilinear,guided-2-0.001,dt-40-20,jbu-1-15,paint,published,full

maps() { # factor, work sizes, methods, extra options: the study in $jobs processes
  local factor=$1 sizes=$2 list=$3
  shift 3
  local k
  for ((k = 0; k < jobs; ++k)); do
    "$study" "$out" "$factor" "$sizes" "$list" --part "$k/$jobs" "$@" > /dev/null &
  done
  wait
}

maps 1 0 full "$@"
maps 4 "$work_sizes" "$methods" "$@"
# the domain transform's spatial sigma follows the block of the enlargement
maps 8 "$work_sizes" "${methods/dt-40-20/dt-80-20}" --limit "$x8_limit" "$@"

score() { # factor, dataset dir, photos dir, map folders relative to OUT/x<factor>
  local root=$out/x$1 dataset=$2 images=$3
  shift 3
  local args=() folder
  for folder in "$@"; do args+=(--maps "$folder=$root/$folder"); done
  mkdir -p "$root/eval"
  "$eval_tool" --images "$images" --masks "$root/masks" "${args[@]}" \
    --out "$root/eval/$(basename "$dataset")" 2> /dev/null | grep -v 'matches no photo' || true
}

for dataset in "$@"; do
  echo "== $(basename "$dataset"), published size"
  score 1 "$dataset" "$dataset/images" full
  # the photos of the x8 run, listed by links, for the reference on the same photos
  subset=$out/x8/photos/$(basename "$dataset")
  mkdir -p "$subset"
  find -L "$dataset/images" -maxdepth 1 -type f -name '*.jpg' | LC_ALL=C sort |
    head -n "$((x8_limit > 0 ? x8_limit : 1000000))" | xargs -I{} ln -sf {} "$subset/"
  echo "== $(basename "$dataset"), published size, the photos of x8"
  "$eval_tool" --images "$subset" --masks "$out/x1/masks" --maps "full=$out/x1/full" \
    --out "$out/x1/eval/$(basename "$dataset")_x8_photos" 2> /dev/null |
    grep -v 'matches no photo' || true
  for factor in 4 8; do
    folders=(full published)
    for size in ${work_sizes//,/ }; do
      for method in $(cd "$out/x$factor/ws$size" && ls); do folders+=("ws$size/$method"); done
    done
    echo "== $(basename "$dataset"), x$factor"
    images=$dataset/images
    ((factor == 8)) && images=$subset
    score "$factor" "$dataset" "$images" "${folders[@]}"
  done
done
