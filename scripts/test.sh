#!/usr/bin/env bash
# Builds ZENTO and runs every test against real services on loopback (a Kafka
# broker, a MariaDB server and an SMTP listener, started here and stopped on
# exit). Extra arguments go to ctest, e.g. scripts/test.sh -R Registry
# Exits with ctest's status.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs=$(nproc)

"$here/setup.sh" --no-build

echo "== include walls"
python3 "$here/check_includes.py"

echo "== build"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build"

# A labelled sanitizer suite exists once a test folder marks tests "sanitize".
sanitize=0
if grep -q 'ZENTO_SANITIZE' "$root/CMakeLists.txt" &&
  grep -rqw --include=CMakeLists.txt 'sanitize' "$root/tests" 2>/dev/null; then
  sanitize=1
  echo "== build (sanitizers)"
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DZENTO_SANITIZE=ON >/dev/null
  # Only the test binaries of the labelled suites are built there.
  mapfile -t asan_targets < <(grep -rhow --include=CMakeLists.txt \
    'zento_test([a-z_]* .*LABELS sanitize' "$root/tests" | sed -E 's/^zento_test\(([a-z_]+) .*/test_\1/')
  ninja -C "$root/build-asan" "${asan_targets[@]}"
fi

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

if [ $sanitize -eq 1 ]; then
  echo "== tests (sanitizers)"
  arc=0
  (cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" -L sanitize --no-tests=ignore "$@") || arc=$?
  [ $rc -ne 0 ] || rc=$arc
fi
exit $rc
