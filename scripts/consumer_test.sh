#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix, builds the outside project in
# tests/consumer against it with find_package(Vistrel), again with pkg-config, and once more with
# Vistrel's source tree added as a subdirectory, and checks that all three map a sample photo
# exactly as the installed Vistrel program does.
#   scripts/consumer_test.sh BUILD_DIR [PREFIX]   (PREFIX given: check the installation there, without
#                                                 the source-tree build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $# -ge 2 ]]; then
  prefix=$2
else
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
photo=$root/samples/butterfly.jpg

cmake -S "$root/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/map_photo" "$photo" "$work/cmake_map.png"

libdir=$(dirname "$(find "$prefix" -name vistrel.pc | head -n 1)")
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/pc_map_photo" "$root/tests/consumer/map_photo.cpp" \
  $(PKG_CONFIG_PATH=$libdir pkg-config --cflags --libs vistrel)
"$work/pc_map_photo" "$photo" "$work/pc_map.png"

# the source tree built along with add_subdirectory: none of Vistrel's tests or tools
if [[ $# -lt 2 ]]; then
  cmake -S "$root/tests/consumer" -B "$work/along" -DVISTREL_SOURCE_DIR="$root" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  if grep -q "gtest\|segmentation_test" "$work/along/CMakeCache.txt"; then
    echo "consumer_test: Vistrel's tests were configured inside an outside project" >&2
    exit 1
  fi
  cmake --build "$work/along" -j"$(nproc)" >/dev/null
  "$work/along/map_photo" "$photo" "$work/along_map.png"
fi

mkdir -p "$work/out"
"$prefix/bin/Vistrel" "$photo" "$work/out/" >/dev/null
cmp "$work/cmake_map.png" "$work/out/butterfly_res.png"
cmp "$work/pc_map.png" "$work/out/butterfly_res.png"
[[ $# -ge 2 ]] || cmp "$work/along_map.png" "$work/out/butterfly_res.png"
echo "consumer maps equal the program's map (installed at $prefix)"
