#!/usr/bin/env bash
# Hashes of the label maps and the saliency map of every photo of some folders, to show that a
# change left them bit for bit as they were (see tests/map_hashes.h). The photos are read where
# they lie, by path.
#
# Usage: bench/map_hashes.sh [--build DIR] [--jobs N] record|check <hash file> <folder> ...
#
#   record      writes the hashes of every *.jpg, *.png and *.bmp of the folders into the file
#   check       hashes them again and compares with the file: prints the photos whose label maps
#               or map differ, exit status 1 if any does
#   --build DIR build folder holding tests/map_hashes (default: $VISTREL_BUILD_DIR, else build/)
#   --jobs N    photos hashed at the same time (default 4)
#
# Typical use on a change that must not alter any map:
#   bench/map_hashes.sh record /tmp/before.txt photos/SOD/images photos/PASCAL-S/images
#   ... change, rebuild ...
#   bench/map_hashes.sh check /tmp/before.txt photos/SOD/images photos/PASCAL-S/images
set -euo pipefail

usage() {
  sed -n '/^# Usage:/,/^#   bench.*check/p' "$0" | sed 's/^# \{0,1\}//'
  exit "${1:-2}"
}

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$repo/build}
jobs=4
while (($#)); do
  case "$1" in
    --build) (($# >= 2)) || usage; build=$2; shift 2 ;;
    --jobs) (($# >= 2)) || usage; jobs=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    --*) echo "map_hashes.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
(($# >= 3)) || usage
mode=$1
file=$2
shift 2
[[ $mode == record || $mode == check ]] || usage
tool=$build/tests/map_hashes
[[ -x $tool ]] || { echo "map_hashes.sh: $tool not found; build it first" >&2; exit 2; }

photos=()
for folder in "$@"; do
  [[ -d $folder ]] || { echo "map_hashes.sh: $folder is not a folder" >&2; exit 2; }
  while IFS= read -r -d '' photo; do photos+=("$photo"); done < <(
    find "$(cd "$folder" && pwd)" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.bmp' \) -print0 | sort -z)
done
((${#photos[@]})) || { echo "map_hashes.sh: no photos in $*" >&2; exit 2; }

fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
printf '%s\0' "${photos[@]}" | OPENCV_FOR_THREADS_NUM=1 xargs -0 -n 8 -P "$jobs" "$tool" |
  LC_ALL=C sort > "$fresh"
count=$(wc -l < "$fresh")
((count == ${#photos[@]})) || echo "map_hashes.sh: only $count of ${#photos[@]} photos hashed" >&2

if [[ $mode == record ]]; then
  cp "$fresh" "$file"
  echo "recorded the hashes of $count photos in $file"
  ((count == ${#photos[@]}))
  exit
fi

[[ -f $file ]] || { echo "map_hashes.sh: $file not found; record it first" >&2; exit 2; }
changed=$(LC_ALL=C join -j 1 <(LC_ALL=C sort "$file") "$fresh" |
  awk '$2 != $6 || $3 != $7 || $4 != $8 || $5 != $9 {
         what = ""
         for (s = 0; s < 3; ++s) if ($(2 + s) != $(6 + s)) what = what " labels" s
         if ($5 != $9) what = what " map"
         print $1 ":" what
       }')
missing=$(LC_ALL=C join -v 2 -j 1 <(LC_ALL=C sort "$file") "$fresh" | cut -d' ' -f1)
[[ -z $missing ]] || { echo "not in $file:"; echo "$missing"; }
if [[ -n $changed ]]; then
  echo "$(echo "$changed" | wc -l) of $count photos changed:"
  echo "$changed" | head -20
  (($(echo "$changed" | wc -l) <= 20)) || echo "..."
  exit 1
fi
[[ -z $missing ]] || exit 1
echo "all $count photos: label maps and maps unchanged"
