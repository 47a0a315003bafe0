#!/usr/bin/env bash
# The build step that compiles the same-side model in refuses damaged copies of the shipped file
# with one line naming the file, the line and the fault, and a non-zero status (which stops the
# build); the intact file gives the generated header and source.
#   embed_model_test.sh EMBED_MODEL MODEL
set -euo pipefail
tool=$1
model=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect_refusal NAME LINE MESSAGE: runs the tool on $work/damaged.model
expect_refusal() {
  local name=$1 line=$2 message=$3 status=0
  "$tool" "$work/damaged.model" "$work/out.h" "$work/out.cpp" 2>"$work/err" || status=$?
  local text
  text=$(cat "$work/err")
  if [[ $status -eq 0 ]]; then
    echo "FAIL $name: accepted"
    failures=$((failures + 1))
  elif [[ $(wc -l <"$work/err") -ne 1 || $text != "$work/damaged.model:$line: "*"$message"* ]]; then
    echo "FAIL $name: said '$text', expected '$work/damaged.model:$line: ...$message...'"
    failures=$((failures + 1))
  else
    echo "ok   $name: $text"
  fi
}

"$tool" "$model" "$work/model.h" "$work/model.cpp"
grep -q "kNodes\[kNodeCount\] = {" "$work/model.cpp"
grep -q "kFeatureNames" "$work/model.h"
lines=$(wc -l <"$model")

head -n $((lines - 1)) "$model" >"$work/damaged.model"
expect_refusal "checksum line cut off" "$lines" "truncated?"

head -c $(($(wc -c <"$model") - 4)) "$model" >"$work/damaged.model"
expect_refusal "cut inside a line" "$lines" "does not end in a newline"

# the last digit of the last leaf changed: still well formed, caught by the checksum
leaf=$(grep -n '^leaf ' "$model" | tail -n 1 | cut -d: -f1)
original=$(sed -n "${leaf}p" "$model")
changed="${original%?}$(( (${original: -1} + 1) % 10 ))"
awk -v n="$leaf" -v text="$changed" 'NR == n { print text; next } { print }' "$model" \
  >"$work/damaged.model"
expect_refusal "a digit changed" "$lines" "does not match"

sed '1s/.*/vistrel-some-other-model 1/' "$model" >"$work/damaged.model"
expect_refusal "bad magic" 1 "not a same-side model"

split=$(grep -m 1 -n '^split ' "$model" | cut -d: -f1)
sed -E "${split}s/^split ([0-9]+) /split 999 /" "$model" >"$work/damaged.model"
expect_refusal "feature index out of range" "$split" "feature index 999 is out of range"

head -c $((2 * 1024 * 1024 + 1)) /dev/zero | tr '\0' 'x' >"$work/damaged.model"
expect_refusal "too large" 0 "more than the"

"$tool" "$work/missing.model" "$work/out.h" "$work/out.cpp" 2>"$work/err" && failures=$((failures + 1))
grep -q "^$work/missing.model:0: cannot be opened\$" "$work/err" || failures=$((failures + 1))

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
