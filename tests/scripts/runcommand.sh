#!/usr/bin/env bash
# The README's run command as a newcomer runs it: scripts/run.sh 127.0.0.1
# PORT with no binary given runs the set-up, builds the service as the run
# command builds it (scripts/lib/build.sh), starts the working folder's local
# broker and the service, which answers "/areyoubusy". The test command's
# plain build is that build, in that folder, so here the run's build finds
# nothing to do: a run command that builds other targets, or with other
# options, than the test command fails this test (and where its build fails,
# the test command's own build has failed before). Then the starts that
# cannot serve: a port another program holds ends the run at once with its
# one line, before the set-up and the build; a service that refuses to start
# ends the run with the service's status; a local broker that does not start
# ends it with a line that says so.
#   tests/scripts/runcommand.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "${BASH_SOURCE[0]}")/runservice.sh"
. "$root/scripts/lib/build.sh"
skip_unless "java and the Kafka jars" have_kafka

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-runcommand.XXXXXX")
runner=
holder=
trap 'end_test "$work" "${ZENTO_KEEP_RUNCOMMAND:-}"' EXIT

fail() {
  echo "FAIL: $*"
  [ ! -f "$work/run.log" ] || grep -v 'INFO \[' "$work/run.log" | tail -n 30
  exit 1
}

# The folder ctest runs in is the run command's, configured as it configures
# it: else the run below would configure and build it anew.
[ "$(cd "$build" && pwd)" = "$run_build_dir" ] || fail "this build is $build, the run command's is $run_build_dir"
for option in "${run_build_options[@]}"; do
  [[ $option == -D* ]] || continue
  key=${option#-D}
  key=${key%%=*}
  grep -qxE "$key(:[A-Z]+)?=${option#*=}" "$run_build_dir/CMakeCache.txt" ||
    fail "$run_build_dir is not configured as the run command configures it ($option; it has: $(grep "^$key:" "$run_build_dir/CMakeCache.txt"))"
done

# run_command FOLDER PORT LOG: the run command, as the README gives it, on
# the working folder FOLDER; in the background ($! is its pid).
run_command() {
  (cd "$work" && exec env -u ZENTO_SERVICES_DIR -u KAFKA_CONNECT_BOOTSTRAP_SERVERS -u ZENTO_RUN_BINARY \
    ZENTO_WORKDIR="$1" "$root/scripts/run.sh" 127.0.0.1 "$2" >>"$3" 2>&1) &
}

# A taken port: refused before the set-up (which asks dpkg-query for each
# package: here a stand-in on the PATH notes that it was asked) and the
# build, and before the folder gets a broker or a zento.env.
taken=$(free_port)
hold_port "$taken"
mkdir -p "$work/bin"
printf '#!/bin/sh\ntouch "%s"\nexec %s "$@"\n' "$work/set-up-ran" "$(command -v dpkg-query)" >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"
rc=0
PATH="$work/bin:$PATH" run_command "$work/taken" "$taken" "$work/taken.log"
wait $! || rc=$?
[ ! -e "$work/set-up-ran" ] || fail "a run on a taken port ran the set-up before it refused"
[ $rc -ne 0 ] || fail "a run on a taken port ended with status 0"
[ "$(cat "$work/taken.log")" = "run: listen tcp 127.0.0.1:$taken: the port is taken (another program listens on it); choose another port" ] ||
  fail "a run on a taken port printed more than its one line (set-up or build first?): $(head -c 2000 "$work/taken.log")"
[ ! -e "$work/taken/services" ] && [ ! -e "$work/taken/zento.env" ] || fail "a run on a taken port prepared its folder"

# The run command serves.
port=$(free_port)
run_command "$work/run" "$port" "$work/run.log"
runner=$!
served=0
for ((i = 0; i < 2400; i++)); do
  if [ "$(cat "$work/run/zento.txt" 2>/dev/null)" = "127.0.0.1,$port" ] &&
    answer=$(curl -sf --max-time 30 "http://127.0.0.1:$port/areyoubusy"); then
    served=1
    break
  fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.2
done
[ $served -eq 1 ] || fail "scripts/run.sh 127.0.0.1 $port did not serve"
[[ $answer == zento,* ]] || fail "/areyoubusy answered: $answer"
grep -qx "ninja: no work to do." "$work/run.log" ||
  fail "the run command's build had work to do in $run_build_dir: the test command did not build what scripts/run.sh builds, as it builds it: $(grep -E '^\[[0-9]+/[0-9]+\] (Building|Linking)' "$work/run.log" | head -n 5)"
# Ctrl-C or SIGTERM, as the README says: the service stops cleanly and the
# run with it.
kill -TERM "$runner"
rc=0
wait "$runner" || rc=$?
runner=
[ $rc -eq 0 ] || fail "the run stopped with SIGTERM ended with status $rc"

# A service that cannot serve (its folder's zento.env names a port that
# another program holds, which the run leaves to the service): the run ends
# with the service's status and its line.
printf 'ZENTO_IP=127.0.0.1\nZENTO_PORT=%s\n' "$taken" >>"$work/run/zento.env"
: >"$work/refused.log"
rc=0
run_command "$work/run" "$port" "$work/refused.log"
wait $! || rc=$?
[ $rc -eq 1 ] || fail "a run whose service cannot listen ended with status $rc, not the service's 1: $(grep -v 'INFO \[' "$work/refused.log" | tail -n 5)"
grep -q "listen tcp 127.0.0.1:$taken: the port is taken" "$work/refused.log" || fail "the service's refusal is not in the run's output"
sed -i '/^ZENTO_IP=\|^ZENTO_PORT=/d' "$work/run/zento.env"

# A local broker that does not start: the run says so, and starts no service.
sed -i 's|^listeners=.*|listeners=|' "$work/run/services/kafka/server.properties"
: >"$work/broker.log"
rc=0
run_command "$work/run" "$port" "$work/broker.log"
wait $! || rc=$?
[ $rc -ne 0 ] || fail "a run whose local broker did not start ended with status 0"
grep -q "^run: the local Kafka broker did not start" "$work/broker.log" || fail "the run does not say that its broker did not start: $(tail -n 5 "$work/broker.log")"
! grep -q "EnvFileVariable" "$work/broker.log" || fail "the run started the service without its broker"
echo "the run command built nothing the test command had not, served, and ended with a failure's status where it could not serve"
