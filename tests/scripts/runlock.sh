#!/usr/bin/env bash
# One scripts/run.sh per working folder: a second run on a folder that a run
# serves refuses at once and names it, leaving the running service, its
# broker, tokens and zento.txt as they were; a run on another folder works
# beside it; runs killed with SIGKILL leave nothing that stops the next one;
# a run on a port another program holds refuses before it starts anything.
#   tests/scripts/runlock.sh ZENTO_BINARY
set -euo pipefail
binary=$1
. "$(dirname "${BASH_SOURCE[0]}")/runservice.sh"
skip_unless "java and the Kafka jars" have_kafka

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-runlock.XXXXXX")
declare -A runner
cleanup() {
  local name pid dir
  for name in "${!runner[@]}"; do
    pid=${runner[$name]}
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  # The services a killed run left behind.
  for pid in $(cat "$work"/*/service.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  for dir in "$work"/*/; do stop_broker "$dir"; done
  [ -n "${ZENTO_KEEP_RUNLOCK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  local log
  for log in "$work"/*.log; do
    echo "--- $log"
    grep -v 'INFO \[' "$log" | tail -n 15
  done
  exit 1
}

# run NAME FOLDER PORT: scripts/run.sh with the binary under test on
# $work/FOLDER, in the background, its output in $work/NAME.log.
run() {
  start_service "$binary" "$work/$2" "$3" "$work/$1.log"
  runner[$1]=$!
}

# serves NAME FOLDER PORT: waits until the run's service answers a request
# that needs the broker; remembers the service's pid in FOLDER/service.pid.
serves() {
  local name=$1 folder=$2 port=$3
  wait_serving "${runner[$name]}" "$work/$folder" "$port" && listed "$folder" "$port" ||
    fail "run $name did not serve $folder on port $port"
  pgrep -P "${runner[$name]}" >"$work/$folder/service.pid" || true
}

# listed FOLDER PORT: the service on PORT lists the topics of its broker.
listed() {
  local answer
  answer=$(curl -s --max-time 30 "http://127.0.0.1:$2/listtopics?zentotoken=$(cat "$work/$1/admin.tok")") || return 1
  [[ $answer == "{"* ]] && [[ $answer != *ERROR* ]]
}

# refuses NAME PID PORT: the run ends with a failure, at once, naming the
# service PID that serves on PORT. A run that goes on is ended.
refuses() {
  local name=$1 pid=$2 port=$3 i rc=0
  for ((i = 0; i < 300; i++)); do
    kill -0 "${runner[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${runner[$name]}" 2>/dev/null; then
    kill -TERM "${runner[$name]}"
    wait "${runner[$name]}" || true
    unset "runner[$name]"
    fail "run $name on a served folder did not refuse; it went on"
  fi
  wait "${runner[$name]}" || rc=$?
  unset "runner[$name]"
  [ $rc -ne 0 ] || fail "run $name on a served folder ended with status 0"
  grep -q "(pid $pid, at http://127.0.0.1:$port)" "$work/$name.log" ||
    fail "run $name does not name the running service (pid $pid, port $port)"
}

# state FOLDER: what a second run must leave alone.
state() {
  (cd "$work/$1" && cat zento.txt zento.env admin.tok user.tok services/kafka/broker.pid | md5sum)
}

# The second folder holds a report font of its own, put there with the
# README's command (its working folder seen as "run"): the run keeps it.
mkdir -p "$work/w2" "$work/fonts"
ln -s "$work/w2" "$work/fonts/run"
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$work/fonts/MyFont-Light.ttf"
(cd "$work/fonts" && cp MyFont-Light.ttf run/Ubuntu-L.ttf)

# Runs on two folders side by side, each with a broker of its own.
port1=$(free_port)
port3=$(free_port)
run first w1 "$port1"
run third w2 "$port3"
serves first w1 "$port1"
serves third w2 "$port3"
cmp -s "$work/fonts/MyFont-Light.ttf" "$work/w2/Ubuntu-L.ttf" || fail "the run replaced the folder's own report font"
service1=$(cat "$work/w1/service.pid")
[ -n "$service1" ] || fail "no service process under the first run"
before=$(state w1)

# A second run on a served folder, with the same port.
run second w1 "$port1"
refuses second "$service1" "$port1"
[ "$(state w1)" = "$before" ] || fail "the refused run changed the first run's files or broker"
listed w1 "$port1" || fail "the first service no longer reaches its broker"
listed w2 "$port3" || fail "the service of w2 no longer reaches its broker"

# SIGKILL of the script: its service keeps serving and keeps the folder.
kill -KILL "${runner[first]}"
wait "${runner[first]}" 2>/dev/null || true
unset 'runner[first]'
listed w1 "$port1" || fail "the service of a killed script stopped answering"
run fourth w1 "$(free_port)"
refuses fourth "$service1" "$port1"

# SIGKILL of the service too: nothing is left that stops the next run, which
# finds the broker the killed run left running and starts it again.
kill -KILL "$service1"
rm -f "$work/w1/service.pid"
port5=$(free_port)
run fifth w1 "$port5"
serves fifth w1 "$port5"
listed w2 "$port3" || fail "the service of w2 stopped answering"

# A port another program holds (here the fifth run's service): a run on a
# fresh folder refuses, saying so, before it starts the folder's broker; the
# folder's zento.txt stays as it was.
mkdir -p "$work/w3"
echo "127.0.0.1,1" >"$work/w3/zento.txt"
run sixth w3 "$port5"
rc=0
wait "${runner[sixth]}" || rc=$?
unset 'runner[sixth]'
[ $rc -ne 0 ] || fail "a run on a taken port ended with status 0"
grep -q "listen tcp 127.0.0.1:$port5: the port is taken" "$work/sixth.log" ||
  fail "a run on a taken port does not say so"
[ ! -e "$work/w3/services/kafka" ] || fail "a run on a taken port started the folder's broker"
[ "$(cat "$work/w3/zento.txt")" = "127.0.0.1,1" ] || fail "a run on a taken port changed zento.txt"
listed w1 "$port5" || fail "the service on the port stopped answering"
echo "one run per working folder; runs killed with SIGKILL leave nothing behind; a taken port is refused at once"
