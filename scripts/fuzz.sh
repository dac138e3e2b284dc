#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan, build-fuzz/) and runs
# each for a fixed time, starting from its seed inputs in tests/fuzz/<name>/corpus.
#   scripts/fuzz.sh [SECONDS] [NAME...]    SECONDS per target (default 40)
# With ZENTO_FUZZ_TOTAL_SECONDS set (scripts/test.sh sets 360), the targets
# share that budget instead: each runs for its even part (at least 10 s), so
# a new target costs no time of its own. The targets run one after another,
# so a 2-core machine keeps a core for the rest. A target whose folder holds
# a file "max_len" takes inputs up to that many bytes (deep nesting needs
# room), the others up to 8192. A crash
# leaves its input in build-fuzz/findings/<name>/: add it to the target's
# corpus as a regression input once fixed. Exits 1 when any target failed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds=${1:-40}
shift || true
build="$root/build-fuzz"

# Warnings are the main build's business: clang's own ones stop nothing here.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZENTO_FUZZ=ON \
  -DZENTO_WERROR=OFF -DZENTO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mapfile -t names < <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; else
  find "$root/tests/fuzz" -name '*_fuzz.cpp' -printf '%f\n' | sed 's/_fuzz\.cpp$//' | sort; fi)
ninja -C "$build" -j"${ZENTO_FUZZ_JOBS:-2}" "${names[@]/#/fuzz_}"
if [ -n "${ZENTO_FUZZ_TOTAL_SECONDS:-}" ]; then
  seconds=$(( ZENTO_FUZZ_TOTAL_SECONDS / ${#names[@]} ))
  [ "$seconds" -ge 10 ] || seconds=10
fi

failed=()
printf '%-12s %8s %12s %10s %s\n' target seconds execs corpus result
for name in "${names[@]}"; do
  found="$build/findings/$name"
  rm -rf "$found"
  mkdir -p "$found/corpus"
  log="$found/fuzz.log"
  # New inputs go to the findings folder; the seeds stay as they are.
  # Standard output (the product's log lines) is closed.
  rc=0
  max_len=8192
  if [ -f "$root/tests/fuzz/$name/max_len" ]; then max_len=$(tr -d '[:space:]' <"$root/tests/fuzz/$name/max_len"); fi
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$found/" \
    "$found/corpus" "$root/tests/fuzz/$name/corpus" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$found/corpus" -type f | wc -l)
  result=ok
  if [ $rc -ne 0 ]; then
    result="FAILED (see $log)"
    failed+=("$name")
  fi
  printf '%-12s %8s %12s %10s %s\n' "$name" "$seconds" "${execs:-?}" "$corpus" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name" >&2
    grep -E -A25 'ERROR: |runtime error|property broken|Test unit written' \
      "$build/findings/$name/fuzz.log" | head -n 60 >&2
  done
  exit 1
fi
