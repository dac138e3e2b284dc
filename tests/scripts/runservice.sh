# Sourced by the tests that run a document's session against scripts/run.sh
# and its local broker; exits 77 (skip) without java and the Kafka jars.
# Needs root (the repository), binary (the service) and port (a free one);
# the functions also need work (the test's folder). Gives zento (the
# service's address), start_run, stop_run and stop_broker (the local broker
# of $work/run).

. "$root/scripts/lib/kafka_jars.sh"
if ! command -v java >/dev/null || [ ! -f "$KAFKA_LIBS/.complete" ]; then
  echo "needs java and the Kafka jars (scripts/setup.sh)"
  [ "${ZENTO_REQUIRE_SERVICES:-}" = 1 ] && exit 1
  exit 77
fi

runner=
zento="http://127.0.0.1:$port"

stop_run() {
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    kill -TERM "$runner"
    wait "$runner" || true
  fi
  runner=
}

stop_broker() {
  ZENTO_SERVICES_DIR="$work/run/services" "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true
}

# start_run: scripts/run.sh with the binary under test, in $work/run; waits
# until the service answers.
start_run() {
  rm -f "$work/run/zento.txt"
  (cd "$work" && exec env -u ZENTO_SERVICES_DIR -u KAFKA_CONNECT_BOOTSTRAP_SERVERS \
    ZENTO_RUN_BINARY="$binary" ZENTO_WORKDIR="$work/run" \
    "$root/scripts/run.sh" 127.0.0.1 "$port" >>"$work/run.log" 2>&1) &
  runner=$!
  local i
  for ((i = 0; i < 600; i++)); do
    if [ -s "$work/run/zento.txt" ] && curl -sf "$zento/areyoubusy" >/dev/null; then return 0; fi
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.2
  done
  echo "FAIL: scripts/run.sh did not serve; its output:"
  grep -v 'INFO \[EnvFileVariable' "$work/run.log" | tail -n 30
  exit 1
}
