#!/usr/bin/env bash
# A port that another program takes between the broker script's choice and
# the broker's bind does not fail the start: the first attempt is given a
# port this test holds, and the broker comes up on other ports.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/scripts/lib/kafka_jars.sh"
. "$root/scripts/lib/certs.sh"

kafka_jars_or_skip

dir=$(mktemp -d)
holder=
cleanup() {
  ZENTO_SERVICES_DIR="$dir" "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

mapfile -t ports < <(free_ports 5)
# The plain listener's port, held by a listener of this test.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
print("held", flush=True); time.sleep(600)' "${ports[0]}" >"$dir/holder.out" &
holder=$!
for _ in $(seq 600); do grep -q held "$dir/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q held "$dir/holder.out" || { echo "FAIL: the port holder did not start"; exit 1; }

if ! out=$(ZENTO_SERVICES_DIR="$dir" ZENTO_KAFKA_FIRST_PORTS="$(IFS=,; echo "${ports[*]}")" \
  "$root/scripts/kafka.sh" start 2>"$dir/start.err"); then
  echo "FAIL: the start gave up on a taken port:"
  tail -n 20 "$dir/start.err"
  exit 1
fi
address=$(printf '%s\n' "$out" | tail -n 1)
if [ "$address" = "127.0.0.1:${ports[0]}" ]; then
  echo "FAIL: the broker claims the held port $address"
  exit 1
fi
if ! grep -q "trying other ports" "$dir/start.err"; then
  echo "FAIL: the start did not say it moved to other ports"
  exit 1
fi
echo "kafka ports: a taken port moved the broker to $address"
