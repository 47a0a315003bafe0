#!/usr/bin/env bash
# The training command keeps working: scripts/train_model.sh retrains on the four sample photos
# (samples/*.jpg, samples/masks/*.png) into a temporary folder, and the model it writes passes the
# build's own check (the embed tool) and reads the features the shipped model reads.
#   train_model_test.sh DUMP_PAIRS EMBED_MODEL
# Exit status 77 (skipped) when Debian's python3-sklearn is missing.
set -euo pipefail
dump_tool=$1
embed_tool=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
if ! /usr/bin/python3 -c "import sklearn" 2>/dev/null; then
  echo "skipped: /usr/bin/python3 has no sklearn (Debian package python3-sklearn)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$repo/scripts/train_model.sh" --images "$repo/samples" --masks "$repo/samples/masks" --all \
  --dump-tool "$dump_tool" --work "$work/rows" --out "$work/sample.model"
"$embed_tool" "$work/sample.model" "$work/model.h" "$work/model.cpp"
shipped_features=$(sed -n 2p "$repo/segmentation/model/same_side.model")
trained_features=$(sed -n 2p "$work/sample.model")
if [[ "$trained_features" != "$shipped_features" ]]; then
  echo "the retrained model reads other features than the shipped one:"
  echo "  $trained_features"
  echo "  $shipped_features"
  exit 1
fi
# the same photos give the same file
"$repo/scripts/train_model.sh" --images "$repo/samples" --masks "$repo/samples/masks" --all \
  --dump-tool "$dump_tool" --work "$work/rows2" --out "$work/again.model"
cmp "$work/sample.model" "$work/again.model"
echo "ok: $(grep -c '^tree ' "$work/sample.model") trees, $(wc -c <"$work/sample.model") bytes"
