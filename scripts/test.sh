#!/usr/bin/env bash
# Builds ZENTO and runs every test against real services on loopback (a Kafka
# broker, a second Kafka cluster of three brokers, a MariaDB server and an
# SMTP listener, started here and stopped on exit): once as built, once
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan, compiled by
# clang), and the tests labelled "concurrency" once more with ThreadSanitizer
# (build-tsan, see scripts/tsan.sh). ZENTO_BUILDS picks the builds
# ("plain address thread" by default).
# The plain build is the run command's build (scripts/lib/build.sh: build/,
# RelWithDebInfo, -O2, -Werror), so the test command fails where
# scripts/run.sh's build would; the optimiser's own warnings are checked
# there, and the tests run against the service as the run command runs it. With both builds, each test runs
# where it tells most: the tests of the product's code only in the sanitizer
# build; the tests that run the service's own process (labelled "service")
# in both; the fault tests, the soak and the scripts' own tests (labelled
# "shipped") in the plain build only, which then builds just what the run
# command and those tests need (zento_exe, zento_shipped).
# The first build is built before the tests, every later one
# beside the first build's tests at the lowest priority. The sanitizer build
# carries the fuzz targets too (one instrumented build of the product for
# both); they run after the tests, with the machine to themselves (beside
# the tests, even at the lowest priority, they got too little of it to run
# their seed inputs). Test brokers start with the JIT's quick tier only.
# Extra arguments go to every ctest run, e.g. scripts/test.sh -R Registry.
# ZENTO_JOBS sets the parallel build and test jobs (default: all cores for
# the builds; twice the cores, at most 8, for the tests: most of a test's
# time is spent waiting on the services, and more than 8 only crowd them).
# At the end it lists each phase's wall time and CPU time, the tests each
# build skipped, and the tests skipped in every build that ran them, which
# fail the command: their checks ran nowhere.
# Exits with ctest's status, or 1 for such a test.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$here/lib/build.sh"
jobs=${ZENTO_JOBS:-$(nproc)}
test_jobs=${ZENTO_JOBS:-$(( 2 * $(nproc) < 8 ? 2 * $(nproc) : 8 ))}
read -r -a builds <<<"${ZENTO_BUILDS:-plain address thread}"
split=0
[[ " ${builds[*]} " != *" plain "* || " ${builds[*]} " != *" address "* ]] || split=1

# Each phase's wall time and CPU time (user and system time of the processes
# it ran; the test services' own are not counted), listed at the end.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
phases=()
cpu_seconds() {
  # "times" must run in this shell, not in a command substitution (which
  # has no finished children); its second line holds the finished
  # children's user and system time. Sets cpu_now.
  times >"$times_file"
  cpu_now=$(sed -n 2p "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } print t }')
}
phase_start() { phase_name=$1; phase_wall=$SECONDS; cpu_seconds; phase_cpu=$cpu_now; }
phase_end() {
  local cpu
  cpu_seconds
  cpu=$cpu_now
  phases+=("$(awk -v n="$phase_name" -v w=$((SECONDS - phase_wall)) -v c="$cpu" -v c0="$phase_cpu" \
    'BEGIN { printf "%-22s %6d s wall %7.0f s CPU", n, w, c - c0 }')")
}

phase_start setup

"$here/setup.sh" --no-build

echo "== include walls"
python3 "$here/check_includes.py"
phase_end

build_dir() {
  case $1 in
    plain) echo "$run_build_dir" ;;
    address) echo "$root/build-asan" ;;
    thread) echo "$root/build-tsan" ;;
    *) echo "ZENTO_BUILDS: plain, address or thread, not $1" >&2; exit 2 ;;
  esac
}

# build_one B: configures and builds build B, as one phase.
build_one() {
  local b=$1 dir sanitizer build_type compiler options
  dir=$(build_dir "$b")
  echo "== build ($b)"
  phase_start "build ($b${2:-})"
  sanitizer=$b
  build_type=RelWithDebInfo
  # The sanitizer build is clang's: GCC 12 takes about 1.75 times its CPU
  # time for the same instrumented code, and clang can use the product's
  # precompiled header. The plain (shipped) and thread builds stay GCC's. A
  # folder configured with another compiler is configured afresh, since
  # CMake keeps the first compiler it found.
  compiler=()
  options=()
  if [ "$b" = address ]; then
    compiler=(CC=clang CXX=clang++)
    options=(-DZENTO_FUZZ=ON)
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$dir/CMakeCache.txt"; then
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
  fi
  if [ "$b" = plain ]; then
    # The run command's build (lib/build.sh): its folder, its options.
    configure_run_build >/dev/null
  else
    env "${compiler[@]}" cmake -S "$root" -B "$dir" -G Ninja -DZENTO_WERROR=ON -DZENTO_SANITIZER="$sanitizer" \
      -DCMAKE_BUILD_TYPE="$build_type" "${options[@]}" >/dev/null
  fi
  if [ "$b" = thread ]; then
    # Only the test binaries labelled "concurrency" are built there.
    ninja -C "$dir" -j"$jobs" zento_concurrency
  elif [ "$b" = plain ] && [ $split -eq 1 ]; then
    ninja -C "$dir" -j"$jobs" "${run_build_targets[@]}" zento_shipped
  else
    ninja -C "$dir" -j"$jobs"
  fi
  phase_end
}

# The first build is built now; the later ones are built beside the first
# build's tests (below), at the lowest priority: most of a test's time is
# spent waiting on the services and on time-outs, and a build fills those
# waits.
build_one "${builds[0]}"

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
  rm -f "$times_file" "$times_file.side"
  if [ -n "${side_pid:-}" ]; then kill -- "-$side_pid" 2>/dev/null || kill "$side_pid" 2>/dev/null || true; fi
}
trap stop_services EXIT
trap 'exit 130' INT TERM

echo "== services in $ZENTO_SERVICES_DIR"
phase_start services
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
phase_end

# shellcheck disable=SC1091
. "$ZENTO_SERVICES_DIR/env"
export ZENTO_REQUIRE_SERVICES=1
# Brokers that the tests start (through scripts/kafka.sh) take the JIT's
# quick tier: most of a short-lived broker's CPU time was compiling.
export ZENTO_KAFKA_QUICK_JVM=1

# The fuzz targets: 360 s shared among them all (ZENTO_FUZZ_SECONDS sets a
# time per target instead, 0 skips); not when the arguments pick some tests.
fuzz_seconds=${ZENTO_FUZZ_SECONDS:-}
fuzz=0
if [ $# -eq 0 ] && [ "${fuzz_seconds:-1}" -gt 0 ]; then fuzz=1; fi
# The fuzz targets come with the AddressSanitizer build; without that build
# scripts/fuzz.sh builds them in build-fuzz first.
fuzz_build=()
for b in "${builds[@]}"; do
  [ "$b" != address ] || fuzz_build=("ZENTO_FUZZ_BUILD=$(build_dir address)")
done

# The fuzzing phase: its targets for their fixed time.
run_fuzz() {
  local frc=0
  phase_start fuzzing
  if [ -n "$fuzz_seconds" ]; then
    echo "== fuzzing ($fuzz_seconds s per target)"
    env "${fuzz_build[@]}" ZENTO_FUZZ_JOBS=$jobs "$here/fuzz.sh" "$fuzz_seconds" || frc=$?
  else
    echo "== fuzzing (360 s shared among the targets)"
    env "${fuzz_build[@]}" ZENTO_FUZZ_JOBS=$jobs ZENTO_FUZZ_TOTAL_SECONDS=360 "$here/fuzz.sh" || frc=$?
  fi
  phase_end
  return $frc
}

side_log="$(build_dir "${builds[0]}")/side-builds.log"
side_times="$(build_dir "${builds[0]}")/side-builds.times"
rm -f "$side_times"
side_pid=
side_failed=0
if [ ${#builds[@]} -gt 1 ]; then
  echo "== build (${builds[*]:1}) beside the tests (lowest priority; log in $side_log)"
  # A process group of its own, so that an interrupted run stops it whole.
  set -m
  ( phases=()
    times_file="$times_file.side"
    renice -n 19 -p $BASHPID >/dev/null || true
    for b in "${builds[@]:1}"; do build_one "$b" ", beside"; done
    printf '%s\n' "${phases[@]}" >"$side_times" ) >"$side_log" 2>&1 &
  side_pid=$!
  set +m
fi

rc=0
tested=()  # BUILD=its ctest run's JUnit file
for b in "${builds[@]}"; do
  if [ "$b" != "${builds[0]}" ] && [ -n "$side_pid" ]; then
    srcs=0
    wait "$side_pid" || srcs=$?
    side_pid=
    [ ! -f "$side_times" ] || mapfile -t -O "${#phases[@]}" phases <"$side_times"
    if [ $srcs -ne 0 ]; then
      echo "== the build beside the tests failed:" >&2
      tail -n 60 "$side_log" >&2
      rc=$srcs
      side_failed=1
      break
    fi
  fi
  echo "== tests ($b)"
  phase_start "tests ($b)"
  labels=()
  [ "$b" != thread ] || labels=(-L concurrency --no-tests=ignore)
  if [ $split -eq 1 ]; then
    [ "$b" != plain ] || labels=(-L '^(service|shipped)$')
    [ "$b" != address ] || labels=(-LE '^shipped$')
  fi
  brc=0
  # ctest leaves the list of an earlier run's failures when all pass.
  rm -f "$(build_dir "$b")/Testing/Temporary/LastTestsFailed.log"
  junit="$(build_dir "$b")/Testing/Temporary/LastTests.junit.xml"
  rm -f "$junit"
  (cd "$(build_dir "$b")" && ctest --output-on-failure -j"$test_jobs" --output-junit "$junit" "${labels[@]}" "$@") || brc=$?
  [ ! -f "$junit" ] || tested+=("$b=$junit")
  [ $rc -ne 0 ] || rc=$brc
  phase_end
done

frc=0
if [ $fuzz -eq 1 ] && [ $side_failed -eq 0 ]; then
  run_fuzz || frc=$?
fi
[ $rc -ne 0 ] || rc=$frc

echo "== times (wall, and CPU of the phase's own processes)"
printf '%s\n' "${phases[@]}"
printf '%-22s %6d s wall\n' total $SECONDS

# Skipped tests, then failures again at the very end, where a log cut to its
# tail still shows them.
src=0
[ ${#tested[@]} -eq 0 ] || python3 "$here/skippedtests.py" "${tested[@]}" || src=$?
[ $rc -ne 0 ] || rc=$src
for b in "${builds[@]}"; do
  "$here/failedtests.sh" "$(build_dir "$b")" "$b"
done
exit $rc
