#!/usr/bin/env bash
# Installs the build in BUILD_DIR for one user, as `cmake --install build --prefix ~/.local`
# does, under a temporary HOME, and checks that the user's interpreter imports the package from
# there without PYTHONPATH and maps a photo as the installed program does, and that the library
# builds with pkg-config given PKG_CONFIG_PATH=<prefix>/<libdir>/pkgconfig.
#   scripts/user_install_test.sh BUILD_DIR [PYTHON]   (PYTHON: the interpreter the package is
#                                                      built for, default /usr/bin/python3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
python=${2:-/usr/bin/python3}
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
unset PYTHONPATH PYTHONUSERBASE PKG_CONFIG_PATH
fail() {
  echo "user_install_test: $*" >&2
  exit 1
}
prefix=$HOME/.local
cmake --install "$build" --prefix "$prefix" >/dev/null
photo=$root/samples/butterfly.jpg
cd "$HOME"

# the package lands where this user's interpreter looks, and is imported from there
site=$("$python" -c 'import site; print(site.getusersitepackages())')
[[ -f $site/vistrel/__init__.py ]] || fail "no package in $site"
found=$("$python" -c 'import vistrel; print(vistrel.__file__)')
[[ $found == "$site/vistrel/__init__.py" ]] || fail "vistrel imported from $found"
program_version=$("$prefix/bin/Vistrel" --version)
[[ $("$python" -m vistrel --version) == "vistrel ${program_version#Vistrel }" ]] ||
  fail "the package's version is not the program's ($program_version)"
mkdir program package
"$prefix/bin/Vistrel" "$photo" program/ >/dev/null
"$python" -m vistrel run "$photo" package/ --jobs 1 >/dev/null 2>&1 || fail "the runner failed"
cmp program/butterfly_res.png package/butterfly_res.png

# pkg-config finds the library with the prefix's pkgconfig folder on PKG_CONFIG_PATH
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
pkgconfig=$prefix/$libdir/pkgconfig
[[ -f $pkgconfig/vistrel.pc ]] || fail "no vistrel.pc in $pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++17 -o map_photo "$root/tests/consumer/map_photo.cpp" \
  $(PKG_CONFIG_PATH=$pkgconfig pkg-config --cflags --libs vistrel)
./map_photo "$photo" consumer_map.png
cmp consumer_map.png program/butterfly_res.png
echo "user_install_test: the package imports from $site, pkg-config works from $pkgconfig"
