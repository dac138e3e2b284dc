#!/usr/bin/env bash
# Runs the service as a process under mixed load for a fixed time and prints
# its resident memory, threads, open descriptors and request p99 once a
# minute (bench/soak/soakload.py). Its targets: threads and descriptors grow
# by at most two, resident memory by under 5% (15% in runs under ten
# minutes), from the minute after the warm-up minute to the last. Exit
# status: 0 met, 1 a wrong result (a kind of request failed throughout a
# minute, or the service did not come up), 2 a target missed.
#   bench/soak/soak.sh [--minutes N] [--zento BINARY] [--test]
# N defaults to 30 (the tests run 3). The broker is $ZENTO_TEST_KAFKA when set,
# else one of its own (scripts/kafka.sh), ended on exit. With --test (a ctest
# run) it is always one of its own: on the shared test broker the other tests
# create topics throughout a parallel run, and what "/listtopics" and the
# clients' metadata hold grows with the topic count, which a memory judge
# cannot tell from a leak. There, no test broker named means a skip (77)
# unless ZENTO_REQUIRE_SERVICES=1.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
minutes=30
zento="$root/build/zento"
as_test=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --zento) zento=$2; shift 2 ;;
    --test) as_test=1; shift ;;
    *) echo "usage: $0 [--minutes N] [--zento BINARY] [--test]" >&2; exit 1 ;;
  esac
done
[ -x "$zento" ] || { echo "soak: no service binary at $zento (build first)" >&2; exit 1; }

if [ $as_test -eq 1 ] && [ -z "${ZENTO_TEST_KAFKA:-}" ]; then
  [ "${ZENTO_REQUIRE_SERVICES:-}" = 1 ] && { echo "soak: ZENTO_TEST_KAFKA is not set" >&2; exit 1; }
  echo "soak: skipped, no test broker (ZENTO_TEST_KAFKA)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-soak.XXXXXX")
service_pid=""
own_broker=0
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ $own_broker -eq 1 ]; then ZENTO_SERVICES_DIR="$work/services" "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

broker=${ZENTO_TEST_KAFKA:-}
if [ -z "$broker" ] || [ $as_test -eq 1 ]; then
  mkdir -p "$work/services"
  own_broker=1
  broker=$(ZENTO_SERVICES_DIR="$work/services" "$root/scripts/kafka.sh" start | tail -n 1)
fi

admin=$(openssl rand -hex 16)
cd "$work"
printf '%s' "$admin" >admin.tok
chmod 600 admin.tok
printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\nONPREM=1\nZENTO_IP=127.0.0.1\nZENTODEBUG=0\n' "$broker" >zento.env
"$zento" >zento.out 2>&1 &
service_pid=$!
port=""
for _ in $(seq 1 300); do
  if [ -s zento.txt ]; then
    port=$(sed -n 's/.*,\([0-9]*\)$/\1/p' zento.txt | tail -n 1)
    if [ -n "$port" ] && curl -sf "http://127.0.0.1:$port/areyoubusy" >/dev/null 2>&1; then break; fi
  fi
  port=""
  sleep 0.2
done
[ -n "$port" ] || { echo "soak: the service did not come up" >&2; tail -n 20 zento.out >&2; exit 1; }

# The topics, created and registered through the service.
suffix=$(openssl rand -hex 4)
create() {
  curl -sf "http://127.0.0.1:$port/createtopics?zentotoken=$admin&topic=$1&replicationfactor=1&numpartitions=1&companyname=Acme&contactname=Ann&contactemail=a@x.test&description=soak&location=here"
}
topic="soak-$suffix"
out="soak-out-$suffix"
producerid=$(create "$topic" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["ProducerId"])')
create "$out" >/dev/null

echo "soak: $minutes minute(s), service pid $service_pid on port $port, broker $broker"
python3 "$here/soakload.py" --port "$port" --pid "$service_pid" --broker "$broker" --token "$admin" \
  --minutes "$minutes" --topic "$topic" --producerid "$producerid" --out "$out"
