#!/usr/bin/env bash
# Prints the tests that failed in the last ctest run of a build directory,
# each with the end of its output. Usage: failedtests.sh BUILD_DIR [NAME]
set -uo pipefail
dir=$1
name=${2:-$dir}
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[ -s "$failed" ] || exit 0
echo "== failed tests ($name)"
while IFS=: read -r _ test; do
  echo "-- $test"
  # The block of one test runs from its "Test: name" line to "Test time".
  awk -v t="$test" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); on = ($0 == t); next }
    on && /^Test time = / { on = 0 }
    on' "$log" | grep -v '^\[.*\] INFO \[' | tail -n 25
done <"$failed"
