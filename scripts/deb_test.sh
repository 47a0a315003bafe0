#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR (cpack -G DEB), installs it with apt as a user would,
# checks the installed program and library (scripts/consumer_test.sh against /usr), then removes
# the package again. Needs root or password-less sudo; says so and skips otherwise.
#   scripts/deb_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  if ! sudo -n true 2>/dev/null; then
    echo "deb_test: skipped (installing a package needs root or password-less sudo)"
    exit 0
  fi
  sudo_cmd=(sudo -n)
fi
if dpkg-query -W -f='${Status}' vistrel 2>/dev/null | grep -q "install ok installed"; then
  echo "deb_test: skipped (a vistrel package is installed already; not replacing it)"
  exit 0
fi
(cd "$build" && rm -f vistrel_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vistrel_*.deb)
trap '"${sudo_cmd[@]}" apt-get remove -y -qq vistrel >/dev/null 2>&1 || true' EXIT
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=900 \
  "$deb" >/dev/null
"$root/scripts/consumer_test.sh" "$build" /usr
if dpkg -L vistrel | grep -q "dist-packages/vistrel/__init__.py"; then
  # Debian's python3 imports the installed Python package from anywhere
  (cd / && env -u PYTHONPATH /usr/bin/python3 -c "import numpy, vistrel
assert vistrel.saliency_map(numpy.zeros((9, 12, 3), numpy.uint8)).shape == (9, 12)")
fi
echo "deb_test: $(basename "$deb") installs with apt and works"
