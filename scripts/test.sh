#!/usr/bin/env bash
# Sets up and builds, checks the C++ files' format, runs every test (unit tests, program tests, Octave module tests, the Python
# package's tests on Debian's python3 including its Dask cluster tests, an outside project built
# against the installed library, the fuzz targets' corpora), installs the Debian package and
# checks it, then builds the unit tests and the Octave modules again with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs them (the Octave tests with the sanitizer
# runtimes loaded into octave-cli), and last runs every fuzz target for 20 s (scripts/fuzz.sh),
# from a fixed seed so that the inputs it tries are the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# every C++ file in the project's clang-format style
scripts/check_format.sh
ctest --test-dir build --output-on-failure -j"$jobs"
# the Debian package installs with apt and its library builds an outside project
scripts/deb_test.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=ON \
  -DVISTREL_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L "unit|octave"
VISTREL_FUZZ_SEED=1 scripts/fuzz.sh 20
echo "All tests passed."
