#!/usr/bin/env bash
# Retrains the same-side model the segmentation is built with, from the training photos.
#   scripts/train_model.sh                      the shipped model, from ../shared/data/train
#   scripts/train_model.sh --images DIR --masks DIR [--list FILE|--all] [--out FILE]
#                          [--build DIR] [--dump-tool PATH] [--work DIR]
# By default it fits on the 3000 photos of DUTS-TR named in training/photos-fit.txt (the other
# 1000, training/photos-validate.txt, are for choosing settings) and writes
# segmentation/model/same_side.model; rebuild then to compile the new model into the library.
# Steps: build/training/dump_pairs writes the labelled pair features of every third small-region
# decision and of every weak border at scales 1 and 2 (the photos in name order, one process);
# training/train_same_side.py fits 30 boosted trees of at most 31 leaves (learning rate 0.35,
# seed 0, 4 threads) on them and writes the model's text form. The same photos give the same
# file, byte for byte. Needs Debian's python3-sklearn; /usr/bin/python3 is used.
set -euo pipefail
cd "$(dirname "$0")/.."

images=../shared/data/train/DUTS-TR/images
masks=../shared/data/train/DUTS-TR/masks
list=training/photos-fit.txt
out=segmentation/model/same_side.model
build=build
dump_tool=
work=
while (($#)); do
  case "$1" in
    --images) images=$2; shift 2 ;;
    --masks) masks=$2; shift 2 ;;
    --list) list=$2; shift 2 ;;
    --all) list=; shift ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dump-tool) dump_tool=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "train_model: unknown option $1 (see the head of $0)" >&2; exit 1 ;;
  esac
done

if [[ -z "$dump_tool" ]]; then
  cmake --build "$build" --target dump_pairs -j4 >/dev/null
  dump_tool=$build/training/dump_pairs
fi
cleanup=
if [[ -z "$work" ]]; then
  work=$(mktemp -d)
  cleanup=$work
fi
mkdir -p "$work"
trap '[[ -n "$cleanup" ]] && rm -rf "$cleanup"' EXIT

list_option=()
if [[ -n "$list" ]]; then list_option=(--list "$list"); fi
"$dump_tool" --images "$images" --masks "$masks" "${list_option[@]}" --every 3 "$work/rows.csv"
/usr/bin/python3 training/train_same_side.py "$work/rows.csv" "$out" \
  --ignore photo,decision,scale,group --kind hist --seed 0 --trees 30 --learning-rate 0.35 \
  --max-leaf-nodes 31 --threads 4
echo "train_model: wrote $out"
