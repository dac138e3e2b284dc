# Shared pieces of the script tests that run scripts/run.sh with a service
# binary and its local broker (sourced; sets root).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/scripts/lib/kafka_jars.sh"

# skip_unless WHAT CHECK...: leaves the test unless CHECK succeeds (exit 77,
# or 1 when the test command requires the services).
skip_unless() {
  local what=$1
  shift
  "$@" >/dev/null 2>&1 && return 0
  echo "needs $what (scripts/setup.sh)"
  [ "${ZENTO_REQUIRE_SERVICES:-}" = 1 ] && exit 1
  exit 77
}
have_kafka() { command -v java >/dev/null && [ -f "$KAFKA_LIBS/.complete" ]; }

# A port below the kernel's range for outgoing connections, so that no
# client of another test run takes it between the pick and the service's
# start (some tests start a broker in between, or restart on the same port).
. "$root/scripts/lib/certs.sh"
free_port() { free_ports 1; }

# start_service BINARY FOLDER PORT LOG: scripts/run.sh in the background with
# the service BINARY on the working folder FOLDER, listening on 127.0.0.1:PORT,
# its output appended to LOG ($! is the run's pid). The local broker is the
# folder's own: nothing of the test services' environment goes to it.
start_service() {
  local binary=$1 folder=$2 port=$3 log=$4
  (cd "$(dirname "$folder")" && exec env -u ZENTO_SERVICES_DIR -u KAFKA_CONNECT_BOOTSTRAP_SERVERS \
    ZENTO_RUN_BINARY="$binary" ZENTO_WORKDIR="$folder" \
    "$root/scripts/run.sh" 127.0.0.1 "$port" >>"$log" 2>&1) &
}

# wait_serving PID FOLDER PORT: true once the run PID's service has written
# its address to FOLDER/zento.txt and answers on PORT; false when the run
# ends first.
wait_serving() {
  local pid=$1 folder=$2 port=$3 i
  for ((i = 0; i < 600; i++)); do
    if [ "$(cat "$folder/zento.txt" 2>/dev/null)" = "127.0.0.1,$port" ] &&
      curl -sf "http://127.0.0.1:$port/areyoubusy" >/dev/null; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# stop_broker FOLDER: ends the local broker of a run's working folder.
stop_broker() {
  ZENTO_SERVICES_DIR="$1/services" "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true
}

# hold_port PORT: another program listens on 127.0.0.1:PORT (its pid in
# $holder, for the caller to end) once this returns.
hold_port() {
  python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); time.sleep(900)' "$1" &
  holder=$!
  local i
  for ((i = 0; i < 300; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: no program came to listen on port $1"
  exit 1
}

# stop_run: ends the run whose pid is in $runner, as SIGTERM (or Ctrl-C)
# ends it, and waits for it.
stop_run() {
  if [ -n "${runner:-}" ] && kill -0 "$runner" 2>/dev/null; then
    kill -TERM "$runner"
    wait "$runner" || true
  fi
  runner=
}

# end_test WORK KEEP: the run ($runner) and the port holder ($holder) ended,
# the broker of the working folder WORK/run stopped, and WORK removed unless
# KEEP is not empty.
end_test() {
  stop_run
  [ -z "${holder:-}" ] || kill "$holder" 2>/dev/null || true
  stop_broker "$1/run"
  [ -n "$2" ] || rm -rf "$1"
}
