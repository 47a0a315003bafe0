#!/usr/bin/env bash
# Side-by-side comparison of saliency methods on a folder of photos with ground-truth masks:
# runs Vistrel and the peers of studies/peers/peer_saliency (the minimum-barrier method, and OpenCV's
# spectral-residual and fine-grained static saliency where OpenCV contrib is installed); times
# each per image; scores every map
# folder with vistrel-eval; prints one table and leaves the plot of all curves, a contact
# sheet of photos, masks and every method's maps, and the report to open in a browser.
#
# Usage: studies/peers/compare.sh [--build DIR] [--maps NAME=DIR ...] <photos dir> <masks dir> [work dir]
#
#   --build DIR      build folder holding app/Vistrel, eval/vistrel-eval, studies/peers/peer_saliency
#                    (default: $VISTREL_BUILD_DIR, else build/ at the top of the project)
#   --maps NAME=DIR  also scores maps made elsewhere (not timed); repeatable
#   photos dir       the photos, *.jpg (Vistrel's pattern; the peers read the same files)
#   masks dir        masks x.png (or .bmp, .jpg) for photo x.jpg
#   work dir         where maps, logs and results go
#                    (default: <build>/compare/<dataset>, dataset = the photos' folder name,
#                    or its parent's when that name is "images")
#
# Timing: every method runs pinned to one CPU (taskset) with OpenCV's thread pool held to one
# thread, and its time per image spans reading the photo, computing the map and writing it. The
# peer driver measures that span itself. For Vistrel it is taken from one run over all photos:
# the program prints "(i/n) <photo>" before each photo, so the time of photo i is the gap from
# its line to the next (to the program's exit for the last); process start-up and the run set-up
# are left out. The table shows the median over the photos.
#
# Results in the work dir: maps/<method>/, <method>.log, eval_summary.csv, eval_pr.csv,
# eval_images.csv, eval_pr.png (PR curves, F and E against the threshold, of all methods),
# eval_sheet.png (six photos spread over the first method's max F, with mask and every map),
# report/index.html (every figure, curve and photo, sortable, with thumbnails in report/images/)
# and table.md (the printed table).
set -euo pipefail

usage() {
  sed -n '/^# Usage:/,/^# are left out/p' "$0" | sed 's/^# \{0,1\}//'
  exit "${1:-2}"
}

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${VISTREL_BUILD_DIR:-$repo/build}
extra=()
while (($#)); do
  case "$1" in
    --build) (($# >= 2)) || usage; build=$2; shift 2 ;;
    --maps) (($# >= 2)) || usage; [[ $2 == ?*=?* ]] || usage; extra+=("$2"); shift 2 ;;
    -h | --help) usage 0 ;;
    --*) echo "compare.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
(($# == 2 || $# == 3)) || usage
photos=${1%/}
masks=${2%/}
for dir in "$photos" "$masks"; do
  [[ -d $dir ]] || { echo "compare.sh: $dir is not a folder" >&2; exit 2; }
done
photoCount=$(find "$photos" -maxdepth 1 -type f -name '*.jpg' | wc -l)
((photoCount > 0)) || { echo "compare.sh: no *.jpg in $photos" >&2; exit 2; }
dataset=$(basename "$photos")
[[ $dataset == images ]] && dataset=$(basename "$(dirname "$photos")")
work=${3:-$build/compare/$dataset}

vistrel=$build/app/Vistrel
evaluator=$build/eval/vistrel-eval
peer=$build/studies/peers/peer_saliency
[[ -x $evaluator ]] || {
  echo "compare.sh: $evaluator not found; build it: cmake --build $build --target vistrel-eval" >&2
  exit 2
}

# one CPU and one OpenCV thread for every method
pin=()
# the last CPU this shell may use (the allowed list need not be 0..n-1)
cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2> /dev/null | tr ',-' '\n' | tail -1)
if command -v taskset > /dev/null && [[ -n $cpu ]]; then pin=(taskset -c "$cpu"); fi
export OPENCV_FOR_THREADS_NUM=1 OMP_NUM_THREADS=1

mkdir -p "$work/maps"
# the empty maps folder of a method, cleared of an earlier run's maps
fresh_maps() {
  local dir=$work/maps/$1
  mkdir -p "$dir"
  rm -f "$dir"/*.png "$dir"/param.txt
  echo "$dir"
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR) printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A msPerImage
methods=()
evalArgs=()

if [[ -x $vistrel ]]; then
  out=$(fresh_maps Vistrel)
  log=$work/Vistrel.log
  echo "Vistrel on $photoCount photos ..."
  # each output line stamped on arrival; the program flushes after every progress line
  set +e
  stdbuf -oL "${pin[@]}" "$vistrel" "$photos/*.jpg" "$out/" 2>&1 |
    while IFS= read -r line; do printf '%s\t%s\n' "$EPOCHREALTIME" "$line"; done > "$log"
  status=${PIPESTATUS[0]}
  end=$EPOCHREALTIME
  set -e
  ((status == 0)) || echo "compare.sh: Vistrel exited with status $status (see $log)" >&2
  # photos that got no map are left out of the median, as the peer driver does
  msPerImage[Vistrel]=$(awk -F'\t' -v end="$end" '
      $2 ~ /^\([0-9]+\/[0-9]+\) / {t[++n] = $1; photo[n] = substr($2, index($2, ") ") + 2)}
      END {for (i = 1; i <= n; ++i) print 1000 * ((i < n ? t[i + 1] : end) - t[i]) "\t" photo[i]}' \
      "$log" | while IFS=$'\t' read -r ms photo; do
      name=$(basename "$photo")
      if [[ -f $out/${name%.*}_res.png ]]; then echo "$ms"; fi
    done | median)
  methods+=(Vistrel)
  evalArgs+=(--maps "Vistrel=$out")
else
  echo "compare.sh: $vistrel not found, Vistrel left out" >&2
fi

if [[ -x $peer ]]; then
  for method in $("$peer" --methods); do
    out=$(fresh_maps "$method")
    log=$work/$method.log
    echo "$method on $photoCount photos ..."
    if ! "${pin[@]}" "$peer" "$method" "$photos" "$out" > "$log" 2>&1; then
      echo "compare.sh: peer_saliency $method failed on some photos (see $log)" >&2
    fi
    msPerImage[$method]=$(sed -n 's/^median \([0-9.]*\) ms\/image.*/\1/p' "$log" | awk '{printf "%.1f", $1}')
    methods+=("$method")
    evalArgs+=(--maps "$method=$out")
  done
else
  echo "compare.sh: $peer not found, peers left out; build it: cmake --build $build --target peer_saliency" >&2
fi

for methodMaps in ${extra[@]+"${extra[@]}"}; do
  methods+=("${methodMaps%%=*}")
  evalArgs+=(--maps "$methodMaps")
done
((${#methods[@]})) || { echo "compare.sh: no method to compare" >&2; exit 2; }

echo "Scoring with vistrel-eval ..."
set +e
"$evaluator" --images "$photos" --masks "$masks" "${evalArgs[@]}" --out "$work/eval" \
  --sheet "$work/eval_sheet.png" --html "$work/report" > "$work/eval.log" 2>&1
status=$?
set -e
if ((status == 2)); then
  cat "$work/eval.log" >&2
  exit 2
fi
((status == 0)) || echo "compare.sh: some photos were not scored (see $work/eval.log)" >&2

{
  echo "| method | MAE | S | wF | max F PR-avg | mean F PR-avg | max F F-avg | mean F F-avg | adaptive F | max E | mean E | adaptive E | ms per image | photos scored |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  # columns found by their names in the CSV's header; "-" for a method that scored nothing
  awk -F, 'NR == 1 {for (i = 1; i <= NF; ++i) col[$i] = i; next}
      {line = $col["method"]
       n = split("mae s_measure weighted_f max_f_pr_avg mean_f_pr_avg max_f_f_avg mean_f_f_avg adaptive_f max_e mean_e adaptive_e", names, " ")
       for (i = 1; i <= n; ++i) {v = $col[names[i]]; line = line "\t" (v == "" ? "-" : sprintf("%.3f", v))}
       print line "\t" $col["images"] "\t" $col["images"] + $col["failed"]}' "$work/eval_summary.csv" |
    while IFS=$'\t' read -r method figures; do
      IFS=$'\t' read -r -a cells <<< "$figures"
      scored=${cells[11]} listed=${cells[12]}
      printf '| %s |' "$method"
      printf ' %s |' "${cells[@]:0:11}"
      printf ' %s | %d/%d |\n' "${msPerImage[$method]:--}" "$scored" "$listed"
    done
} > "$work/table.md"
echo
echo "$dataset ($photoCount photos):"
cat "$work/table.md"
echo
echo "Curves: $work/eval_pr.png"
[[ -f $work/eval_sheet.png ]] && echo "Contact sheet: $work/eval_sheet.png"
echo "Report to open in a browser: $work/report/index.html"
