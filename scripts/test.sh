#!/usr/bin/env bash
# Sets up and builds, runs every test (unit tests, program tests, Octave module tests, the Python
# package's tests on Debian's python3 including its Dask cluster tests, an outside project built
# against the installed library), installs the Debian package and checks it, then
# builds the unit tests again with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"
# the Debian package installs with apt and its library builds an outside project
scripts/deb_test.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=ON \
  -DVISTREL_BUILD_MEX=OFF -DVISTREL_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit
echo "All tests passed."
