#!/usr/bin/env bash
# Builds ZENTO and runs every test against real services on loopback (a Kafka
# broker, a MariaDB server and an SMTP listener, started here and stopped on
# exit): once as built, once with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), and the tests labelled "concurrency" once more with
# ThreadSanitizer (build-tsan). Extra arguments go to
# every ctest run, e.g. scripts/test.sh -R Registry. ZENTO_JOBS sets the
# parallel build and test jobs (default: all cores). Exits with ctest's status.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs=${ZENTO_JOBS:-$(nproc)}

"$here/setup.sh" --no-build

echo "== include walls"
python3 "$here/check_includes.py"

echo "== build"
cmake -S "$root" -B "$root/build" -G Ninja -DZENTO_WERROR=ON >/dev/null
ninja -C "$root/build" -j"$jobs"

echo "== build (address and undefined-behaviour sanitizers)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DZENTO_WERROR=ON -DZENTO_SANITIZER=address >/dev/null
ninja -C "$root/build-asan" -j"$jobs"

echo "== build (thread sanitizer)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DZENTO_WERROR=ON -DZENTO_SANITIZER=thread >/dev/null
# Only the test binaries labelled "concurrency" are built there.
mapfile -t tsan_targets < <(grep -rhoz --include=CMakeLists.txt \
  'zento_test([a-z_]*[^)]*LABELS concurrency' "$root/tests" | tr '\0' '\n' |
  sed -nE 's/^zento_test\(([a-z_]+).*/test_\1/p')
ninja -C "$root/build-tsan" -j"$jobs" "${tsan_targets[@]}"

made_dir=0
if [ -z "${ZENTO_SERVICES_DIR:-}" ]; then
  ZENTO_SERVICES_DIR=$(mktemp -d /tmp/zento-services.XXXXXX)
  made_dir=1
fi
export ZENTO_SERVICES_DIR
rm -f "$ZENTO_SERVICES_DIR/env"

stop_services() {
  local s
  for s in smtp mariadb kafka; do
    "$here/$s.sh" stop >/dev/null 2>&1 || true
  done
  if [ $made_dir -eq 1 ]; then rm -rf "$ZENTO_SERVICES_DIR"; fi
}
trap stop_services EXIT
trap 'exit 130' INT TERM

echo "== services in $ZENTO_SERVICES_DIR"
# Started side by side; each appends its own lines to the env file.
declare -A pids
for s in kafka mariadb smtp; do
  "$here/$s.sh" start >"$ZENTO_SERVICES_DIR/$s-start.log" 2>&1 &
  pids[$s]=$!
done
failed=0
for s in kafka mariadb smtp; do
  if wait "${pids[$s]}"; then
    echo "$s: $(tail -n 1 "$ZENTO_SERVICES_DIR/$s-start.log")"
  else
    echo "$s failed to start:" >&2
    cat "$ZENTO_SERVICES_DIR/$s-start.log" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

# shellcheck disable=SC1091
. "$ZENTO_SERVICES_DIR/env"
export ZENTO_REQUIRE_SERVICES=1

echo "== tests"
rc=0
(cd "$root/build" && ctest --output-on-failure -j"$jobs" "$@") || rc=$?

echo "== tests (address and undefined-behaviour sanitizers)"
arc=0
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" "$@") || arc=$?
[ $rc -ne 0 ] || rc=$arc

echo "== tests (thread sanitizer)"
trc=0
(cd "$root/build-tsan" && ctest --output-on-failure -j"$jobs" -L concurrency --no-tests=ignore "$@") ||
  trc=$?
[ $rc -ne 0 ] || rc=$trc
exit $rc
