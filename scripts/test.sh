#!/usr/bin/env bash
# Builds ZENTO and runs every test against real services on loopback (a Kafka
# broker, a second Kafka cluster of three brokers, a MariaDB server and an
# SMTP listener, started here and stopped on exit): once as built and once
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan). ZENTO_BUILDS picks the builds
# ("plain address" by default; "thread" builds and runs the tests labelled
# "concurrency" with ThreadSanitizer in build-tsan, see scripts/tsan.sh).
# A Release build of the service alone (build-release, no tests) checks that
# it builds with -O3 and -Werror (ZENTO_RELEASE_BUILD=0 skips it).
# Extra arguments go to every ctest run, e.g. scripts/test.sh -R Registry.
# ZENTO_JOBS sets the parallel build and test jobs (default: all cores, and
# at most 8 tests at a time: they share the test services, which more only
# crowd).
# Exits with ctest's status.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs=${ZENTO_JOBS:-$(nproc)}
test_jobs=${ZENTO_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
read -r -a builds <<<"${ZENTO_BUILDS:-plain address}"

"$here/setup.sh" --no-build

echo "== include walls"
python3 "$here/check_includes.py"

build_dir() {
  case $1 in
    plain) echo "$root/build" ;;
    address) echo "$root/build-asan" ;;
    thread) echo "$root/build-tsan" ;;
    *) echo "ZENTO_BUILDS: plain, address or thread, not $1" >&2; exit 2 ;;
  esac
}

for b in "${builds[@]}"; do
  dir=$(build_dir "$b")
  echo "== build ($b)"
  sanitizer=$b
  [ "$b" != plain ] || sanitizer=
  cmake -S "$root" -B "$dir" -G Ninja -DZENTO_WERROR=ON -DZENTO_SANITIZER="$sanitizer" >/dev/null
  if [ "$b" = thread ]; then
    # Only the test binaries labelled "concurrency" are built there.
    mapfile -t tsan_targets < <(grep -rhoz --include=CMakeLists.txt \
      'zento_test([a-z_]*[^)]*LABELS concurrency' "$root/tests" | tr '\0' '\n' |
      sed -nE 's/^zento_test\(([a-z_]+).*/test_\1/p')
    ninja -C "$dir" -j"$jobs" "${tsan_targets[@]}"
  else
    ninja -C "$dir" -j"$jobs"
  fi
done

# A Release build (-O3) of the service alone, without tests: some warnings of
# the optimiser show only there, and -Werror keeps them out. The service's
# libraries once more at -O3; ZENTO_RELEASE_BUILD=0 skips it.
if [ "${ZENTO_RELEASE_BUILD:-1}" != 0 ]; then
  echo "== build (release, the service only)"
  cmake -S "$root" -B "$root/build-release" -G Ninja -DZENTO_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$root/build-release" -j"$jobs" zento
fi

made_dir=0
if [ -z "${ZENTO_SERVICES_DIR:-}" ]; then
  ZENTO_SERVICES_DIR=$(mktemp -d /tmp/zento-services.XXXXXX)
  made_dir=1
fi
# A folder given that does not exist yet is made (the services' start logs go
# there before any service script runs).
mkdir -p "$ZENTO_SERVICES_DIR"
ZENTO_SERVICES_DIR=$(cd "$ZENTO_SERVICES_DIR" && pwd)
export ZENTO_SERVICES_DIR
rm -f "$ZENTO_SERVICES_DIR/env"

stop_services() {
  local s
  for s in smtp mariadb kafkacluster kafka; do
    "$here/$s.sh" stop >/dev/null 2>&1 || true
  done
  if [ $made_dir -eq 1 ]; then rm -rf "$ZENTO_SERVICES_DIR"; fi
}
trap stop_services EXIT
trap 'exit 130' INT TERM

echo "== services in $ZENTO_SERVICES_DIR"
# Started side by side; each appends its own lines to the env file.
declare -A pids
for s in kafka kafkacluster mariadb smtp; do
  "$here/$s.sh" start >"$ZENTO_SERVICES_DIR/$s-start.log" 2>&1 &
  pids[$s]=$!
done
failed=0
for s in kafka kafkacluster mariadb smtp; do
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

rc=0
for b in "${builds[@]}"; do
  echo "== tests ($b)"
  labels=()
  [ "$b" != thread ] || labels=(-L concurrency --no-tests=ignore)
  brc=0
  # ctest leaves the list of an earlier run's failures when all pass.
  rm -f "$(build_dir "$b")/Testing/Temporary/LastTestsFailed.log"
  (cd "$(build_dir "$b")" && ctest --output-on-failure -j"$test_jobs" "${labels[@]}" "$@") || brc=$?
  [ $rc -ne 0 ] || rc=$brc
done

# The fuzz targets: 360 s shared among them all (ZENTO_FUZZ_SECONDS sets a
# time per target instead, 0 skips); not when the arguments pick some tests.
fuzz_seconds=${ZENTO_FUZZ_SECONDS:-}
if [ $# -eq 0 ] && [ "${fuzz_seconds:-1}" -gt 0 ]; then
  frc=0
  if [ -n "$fuzz_seconds" ]; then
    echo "== fuzzing ($fuzz_seconds s per target)"
    ZENTO_FUZZ_JOBS=$jobs "$here/fuzz.sh" "$fuzz_seconds" || frc=$?
  else
    echo "== fuzzing (360 s shared among the targets)"
    ZENTO_FUZZ_JOBS=$jobs ZENTO_FUZZ_TOTAL_SECONDS=360 "$here/fuzz.sh" || frc=$?
  fi
  [ $rc -ne 0 ] || rc=$frc
fi

# Failures again at the very end, where a log cut to its tail still shows them.
for b in "${builds[@]}"; do
  "$here/failedtests.sh" "$(build_dir "$b")" "$b"
done
exit $rc
