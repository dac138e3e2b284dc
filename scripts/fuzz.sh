#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan, build-fuzz/) and runs
# each for a fixed time, starting from its seed inputs in tests/fuzz/<name>/corpus.
#   scripts/fuzz.sh [SECONDS] [NAME...]    SECONDS per target (default 40)
#   scripts/fuzz.sh --build [NAME...]      builds them, runs none
# With ZENTO_FUZZ_TOTAL_SECONDS set (scripts/test.sh sets 360), the targets
# share that budget instead: each runs for its even part (at least 10 s), so
# a new target costs no time of its own. ZENTO_FUZZ_JOBS targets run at a
# time (default 2, at most 4: each may grow to 2 GB), so on two cores the
# 360 s take three minutes. A target whose folder holds a file "max_len"
# takes inputs up to that many bytes (deep nesting needs room), the others up
# to 8192. A crash leaves its input in <build>/findings/<name>/: add it to
# the target's corpus as a regression input once fixed. Exits 1 when any
# target failed. ZENTO_FUZZ_BUILD names a build folder configured with
# -DZENTO_FUZZ=ON already (scripts/test.sh gives its AddressSanitizer build,
# which carries the fuzz targets): it is used as it is, findings included.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build_only=0
if [ "${1:-}" = --build ]; then
  build_only=1
  shift
fi
seconds=40
if [ $build_only -eq 0 ]; then
  seconds=${1:-40}
  shift || true
fi
build=${ZENTO_FUZZ_BUILD:-"$root/build-fuzz"}

if [ -z "${ZENTO_FUZZ_BUILD:-}" ]; then
  # Warnings are the main build's business: clang's own ones stop nothing here.
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZENTO_FUZZ=ON \
    -DZENTO_WERROR=OFF -DZENTO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
elif ! grep -q '^ZENTO_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "ZENTO_FUZZ_BUILD=$build is not a build configured with -DZENTO_FUZZ=ON" >&2
  exit 2
fi
mapfile -t names < <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; else
  find "$root/tests/fuzz" -name '*_fuzz.cpp' -printf '%f\n' | sed 's/_fuzz\.cpp$//' | sort; fi)
ninja -C "$build" -j"${ZENTO_FUZZ_JOBS:-2}" "${names[@]/#/fuzz_}"
[ $build_only -eq 0 ] || exit 0
if [ -n "${ZENTO_FUZZ_TOTAL_SECONDS:-}" ]; then
  seconds=$(( ZENTO_FUZZ_TOTAL_SECONDS / ${#names[@]} ))
  [ "$seconds" -ge 10 ] || seconds=10
fi

# One target: its result line goes to findings/<name>/result.
fuzz_one() {
  local name=$1 found="$build/findings/$1" log rc=0 max_len=8192 execs corpus result=ok
  rm -rf "$found"
  mkdir -p "$found/corpus"
  log="$found/fuzz.log"
  # New inputs go to the findings folder; the seeds stay as they are.
  # Standard output (the product's log lines) is closed.
  if [ -f "$root/tests/fuzz/$name/max_len" ]; then max_len=$(tr -d '[:space:]' <"$root/tests/fuzz/$name/max_len"); fi
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$found/" \
    "$found/corpus" "$root/tests/fuzz/$name/corpus" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$found/corpus" -type f | wc -l)
  [ $rc -eq 0 ] || result="FAILED (see $log)"
  printf '%-12s %8s %12s %10s %s\n' "$name" "$seconds" "${execs:-?}" "$corpus" "$result" >"$found/result"
  return $rc
}

runs=${ZENTO_FUZZ_JOBS:-2}
[ "$runs" -le 4 ] || runs=4
running=0
for name in "${names[@]}"; do
  if [ $running -ge "$runs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait || true

failed=()
printf '%-12s %8s %12s %10s %s\n' target seconds execs corpus result
for name in "${names[@]}"; do
  result="$build/findings/$name/result"
  [ -f "$result" ] || printf '%-12s %8s %12s %10s %s\n' "$name" "$seconds" ? ? "FAILED (no result)" >"$result"
  cat "$result"
  grep -q ' ok$' "$result" || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name" >&2
    grep -E -A25 'ERROR: |runtime error|property broken|Test unit written' \
      "$build/findings/$name/fuzz.log" | head -n 60 >&2
  done
  exit 1
fi
