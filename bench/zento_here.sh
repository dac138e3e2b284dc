# The service under an HTTP benchmark: a working folder ($tmp, removed on
# exit), the broker in $bootstrap (KAFKA_CONNECT_BOOTSTRAP_SERVERS, else
# scripts/kafka.sh's own, started here and stopped on exit), and start_zento,
# which starts $binary in a folder of its own. A benchmark that starts other
# processes adds their pids to bench_pids, stopped on exit too. Sourced after
# scripts/lib/certs.sh, with $root set; not run.

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zento-bench.XXXXXX")
export ZENTO_SERVICES_DIR="$tmp/services"
zento_pid="" own_broker=0 bench_pids=()
cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ $own_broker -eq 0 ] || "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

bootstrap=${KAFKA_CONNECT_BOOTSTRAP_SERVERS:-}
if [ -z "$bootstrap" ]; then
  own_broker=1
  bootstrap=$("$root/scripts/kafka.sh" start | tail -n 1)
fi

# Starts $binary on a free port ($port) with plain Kafka, a quiet log (in
# $tmp/zento.log), the settings given as KEY=VALUE arguments and an
# administrator token of its own ($token); sets $zento_pid and waits until it
# listens.
start_zento() {
  port=$(free_ports 1)
  token=$(random_secret)
  mkdir -p "$tmp/zento"
  printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\nONPREM=1\nZENTODEBUG=0\n' "$bootstrap" >"$tmp/zento/zento.env"
  [ $# -eq 0 ] || printf '%s\n' "$@" >>"$tmp/zento/zento.env"
  printf '%s' "$token" >"$tmp/zento/admin.tok"
  printf '%s' "$(random_secret)" >"$tmp/zento/user.tok"
  chmod 600 "$tmp/zento/admin.tok" "$tmp/zento/user.tok"
  (cd "$tmp/zento" && exec env -u KAFKA_CONNECT_BOOTSTRAP_SERVERS -u ZENTO_IP -u ZENTO_PORT \
    "$binary" 127.0.0.1 "$port" >"$tmp/zento.log" 2>&1) &
  zento_pid=$!
  bench_pids+=("$zento_pid")
  if ! wait_for_port "$port" 90; then
    echo "nothing listens on port $port; ZENTO log:" >&2
    tail -n 20 "$tmp/zento.log" >&2
    exit 1
  fi
}
