#!/usr/bin/env bash
# The skipped-test list of the test command: each build's skipped tests with
# their reasons, and a failure for the tests skipped in every build that ran
# them; a test skipped in one build and run in another, or whose executable
# is missing (a failure, not a skip), does not count.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# junit FILE CASE...: a ctest JUnit file; a case is NAME|SKIP MESSAGE|OUTPUT
# (no skip message: it ran).
junit() {
  local file=$1 name skip output
  shift
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<testsuite name="(empty)" tests="'$#'">'
    for c in "$@"; do
      IFS='|' read -r name skip output <<<"$c"
      echo "<testcase name=\"$name\" classname=\"$name\" time=\"0\" status=\"${skip:+notrun}${skip:-run}\">"
      [ -z "$skip" ] || echo "<skipped message=\"$skip\"/>"
      echo "<system-out>$(printf '%b' "$output")</system-out></testcase>"
    done
    echo '</testsuite>'
  } >"$file"
}
gskip='SKIP_REGULAR_EXPRESSION_MATCHED'
junit "$dir/plain.xml" 'Ran.Everywhere||[  PASSED  ] 1 test.' 'Ran.InAddress|'"$gskip"'|x_test.cpp:9: Skipped\nneeds ZENTO_TEST_KAFKA\n[  SKIPPED ] 1 test' \
  'scripts.onlyplain|SKIP_RETURN_CODE=77|needs java and the Kafka jars' \
  'Missing.Binary|Unable to find executable|'
junit "$dir/address.xml" 'Ran.Everywhere|'"$gskip"'|a.cpp:1: Skipped\nno limit under a sanitizer' 'Ran.InAddress||' \
  'Only.Address|'"$gskip"'|b.cpp:2: Skipped\nno limit under a sanitizer'

rc=0
out=$(python3 "$root/scripts/skippedtests.py" plain="$dir/plain.xml" address="$dir/address.xml") || rc=$?
want='== skipped tests (plain): 2
   Ran.InAddress: needs ZENTO_TEST_KAFKA
   scripts.onlyplain: needs java and the Kafka jars
== skipped tests (address): 2
   Only.Address: no limit under a sanitizer
   Ran.Everywhere: no limit under a sanitizer
== tests skipped in every build that ran them (their checks ran nowhere):
   Only.Address (address)
   scripts.onlyplain (plain)'
failed=0
if [ "$out" != "$want" ] || [ $rc -ne 1 ]; then
  printf 'FAIL: exit %s; got\n%s\n--- want (exit 1)\n%s\n' "$rc" "$out" "$want"
  failed=1
fi

# Nothing skipped: nothing listed, exit 0.
junit "$dir/clean.xml" 'Ran.Everywhere||' 'Missing.Binary|Unable to find executable|'
rc=0
out=$(python3 "$root/scripts/skippedtests.py" plain="$dir/clean.xml") || rc=$?
if [ -n "$out" ] || [ $rc -ne 0 ]; then
  printf 'FAIL: a run without skips: exit %s, printed\n%s\n' "$rc" "$out"
  failed=1
fi
[ $failed -eq 0 ] || exit 1
echo "skipped tests listed per build; those skipped everywhere fail the run"
