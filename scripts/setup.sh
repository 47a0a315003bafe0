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
  octave-dev octave-vlfeat
  clang libclang-rt-14-dev clang-format
  python3-dev pybind11-dev python3-numpy python3-opencv python3-pytest python3-pytest-timeout
  python3-tqdm python3-distributed
  chromium chromium-driver python3-selenium
  python3-sklearn)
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
  # Right after a machine boots another apt often holds the package database: wait for it.
  apt_wait=(-o DPkg::Lock::Timeout=900)
  if command -v fuser >/dev/null && fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock >/dev/null 2>&1; then
    echo "Another program is using the package database; waiting for it (up to 15 minutes)..."
  fi
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
