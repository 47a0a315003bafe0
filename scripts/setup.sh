#!/usr/bin/env bash
# Installs what Vistrel needs from Debian's archive (only what is missing), then configures and
# builds it in Release into build/.
#   scripts/setup.sh              program, tests, benchmarks and the Octave extension modules
#   scripts/setup.sh --with-peers also OpenCV contrib, for the side-by-side comparisons in bench/
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libgtest-dev libbenchmark-dev
  octave-dev octave-vlfeat)
if [[ "${1:-}" == "--with-peers" ]]; then
  packages+=(libopencv-contrib-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing from Debian's archive: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
