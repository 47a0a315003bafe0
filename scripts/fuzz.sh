#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer,
# every library instrumented for coverage) into build-fuzz/ and runs each for a bounded time,
# starting from its checked-in corpus (fuzz/corpus/<target>/). New inputs go to
# build-fuzz/fuzz-work/<target>/, inputs that make a target fail to build-fuzz/fuzz-findings/;
# a finding, once fixed, is copied into the target's corpus so that ctest replays it for good.
#
#   scripts/fuzz.sh [seconds per target (default 120)] [target ...]
#
# VISTREL_FUZZ_SEED=N fixes libFuzzer's random seed (default: a new one every run). With a fixed
# seed a run walks the same inputs in the same order, only further the longer it runs, so a short
# run that passed once passes again on any machine no faster than (seconds / its length) times
# this one; the test command uses a fixed seed for that reason, and a longer run with the same
# seed shows that a faster machine meets nothing new.
#
# Prints per target the executions, the executions per second, the coverage (libFuzzer's cov:
# edges and ft: features) and whether it found anything; exits 1 when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(photo run_setup descriptor kmeans)

# Debian's clang and its libFuzzer runtime (packages clang and libclang-rt-14-dev); clang warns of
# other things than GCC, whose warnings the normal build holds to -Werror, so they stay warnings
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVISTREL_SANITIZE=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DVISTREL_BUILD_FUZZ=ON \
  -DVISTREL_BUILD_TESTS=OFF -DVISTREL_BUILD_MEX=OFF -DVISTREL_BUILD_BENCH=OFF \
  -DVISTREL_BUILD_PYTHON=OFF -DVISTREL_WERROR=OFF >/dev/null
cmake --build "$build" -j"$(($(nproc) > 8 ? 8 : $(nproc)))" \
  --target "${targets[@]/%/_fuzzer}"

root=$(pwd)
findings="$root/$build/fuzz-findings"
mkdir -p "$findings"
failed=0
printf '%-12s %12s %10s %8s %8s %s\n' target executions exec/s cov ft result
for target in "${targets[@]}"; do
  work="$root/$build/fuzz-work/$target"
  mkdir -p "$work"
  log="$root/$build/fuzz-$target.log"
  status=0
  # one process, no forking; photos are held to 4096 pixels inside the target, so 2 GB is plenty
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/${target}_fuzzer" "$work" "fuzz/corpus/$target" \
    -seed="${VISTREL_FUZZ_SEED:-0}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  cov=$(echo "$coverage" | awk '{print $2}')
  ft=$(echo "$coverage" | awk '{print $4}')
  if [ "$status" -eq 0 ]; then
    result=clean
  else
    result="FOUND (see $log, $findings/$target-*)"
    failed=1
  fi
  printf '%-12s %12s %10s %8s %8s %s\n' "$target" "${executions:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$result"
done
exit $failed
