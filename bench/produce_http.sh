#!/usr/bin/env bash
# Produce benchmark, run by hand: wrk posts "/producetotopic" single values
# (200-byte JSON, each unique) to a ZENTO started here, keep-alive off; beside
# it, in the same run, bench_kafka_client_baseline sends 200-byte messages
# synchronously with librdkafka from as many threads as wrk has connections.
# Prints requests/s and p99 of ZENTO, messages/s of the direct client, the
# ratio (target: at least 0.6; p99 at most 20 ms), and then checks that every
# answered message is in the topic exactly once, and that the direct client's
# topic holds every message it sent. Exit status: 0 every target met, 1 a
# wrong result or a failed anchor, 2 a target missed (bench/verdict.sh).
#   bench/produce_http.sh            uses a local broker (scripts/kafka.sh)
#   KAFKA_CONNECT_BOOTSTRAP_SERVERS=host:port bench/produce_http.sh
# Knobs: DURATION (20s), THREADS (4), CONNECTIONS (32).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib/certs.sh"
. "$root/bench/verdict.sh"
binary="$root/build/zento"
baseline="$root/build/bench/bench_kafka_client_baseline"
duration=${DURATION:-20s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-32}

for tool in wrk kcat curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup.sh)" >&2; exit 1; }
done
if [ -d "$root/build" ]; then ninja -C "$root/build" zento bench_kafka_client_baseline >/dev/null; fi
for b in "$binary" "$baseline"; do
  [ -x "$b" ] || { echo "$b missing: configure with -DZENTO_BUILD_BENCH=ON and build" >&2; exit 1; }
done

. "$root/bench/zento_here.sh"
start_zento

# The topics: one for ZENTO (created and registered by ZENTO), one for the
# direct client; three partitions each.
suffix=$(date +%s)
topic="bench-produce-$suffix"
direct="bench-direct-$suffix"
answer=$(curl -fsS "http://127.0.0.1:$port/createtopics?zentotoken=$token&topic=$topic,$direct&numpartitions=3&replicationfactor=1&companyname=bench&contactname=bench&contactemail=bench%40example.org&description=benchmark&location=here")
producerid=$(python3 -c 'import json,sys; rows=json.loads(sys.argv[1]); print([r["ProducerId"] for r in rows if r["Topic"]==sys.argv[2]][0])' "$answer" "$topic")

# One request first, so the topic's rights decision is cached as in a steady run.
export TOPIC="$topic" PRODUCERID="$producerid" TOKEN="$token"
curl -fsS -o /dev/null --data-urlencode "externalprediction={\"bench\":\"warm\"}" \
  "http://127.0.0.1:$port/producetotopic?zentotoken=$token&topic=$topic&producerid=$producerid"

out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$root/bench/produce_http.lua" \
  "http://127.0.0.1:$port")
echo "== ZENTO /producetotopic" >&2
echo "$out" >&2
read -r zento_rps zento_p99 < <(awk '
  /Requests\/sec:/ { rps = $2 }
  $1 == "99%" {
    v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000
    p99 = v
  }
  END { printf "%s %.3f\n", rps, p99 }' <<<"$out")
read -r answered failed < <(awk '/^answered / { print $2, $4 }' <<<"$out")
[ "${answered:-0}" -gt 0 ] || wrong "no request answered"

# The direct client, about as many messages as ZENTO answered; its topic must
# hold every one it sent.
n=$(( answered > connections * 100 ? answered : connections * 100 ))
direct_out=$("$baseline" "$bootstrap" "$direct" "$n" 200 "$connections") || anchor_failed "the direct client failed"
direct_rate=$(awk '/^messages\/s/ { print $2 }' <<<"$direct_out")
direct_sent=$(( n / connections * connections ))
direct_held=$(kcat -C -b "$bootstrap" -t "$direct" -e -q -f '.\n' | wc -l)
[ "$direct_held" -eq "$direct_sent" ] ||
  anchor_failed "the direct client's topic holds $direct_held of the $direct_sent messages it sent"

echo
printf '%-8s %12s req/s   p99 %8s ms\n' ZENTO "$zento_rps" "$zento_p99"
printf '%-8s %12s msg/s\n' direct "$direct_rate"
ratio=$(awk -v a="$zento_rps" -v b="$direct_rate" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "none" }')
[ "$ratio" != none ] || anchor_failed "the direct client gave no rate"

# Every answered message exactly once: the values are unique per request; a
# request cut off by the end of the run may be in the topic unanswered.
kcat -C -b "$bootstrap" -t "$topic" -e -q -f '%s\n' >"$tmp/topic.txt"
if ! python3 - "$tmp/topic.txt" "$answered" "$failed" "$connections" <<'PY'
import collections, json, sys
path, answered, failed, connections = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
values = [json.loads(line)["bench"] for line in open(path) if line.strip()]
values = [v for v in values if v != "warm"]
dups = sum(c - 1 for c in collections.Counter(values).values() if c > 1)
ok = answered - failed
extra = len(values) - ok
print(f"answered {answered}, failed {failed}, in topic {len(values)}, duplicates {dups}, "
      f"unanswered in topic {extra}")
good = dups == 0 and failed == 0 and 0 <= extra <= connections
print("exactly once:", "yes" if good else "NO")
sys.exit(0 if good else 1)
PY
then
  wrong "the answered messages are not each in the topic exactly once"
fi
target_at_least "ZENTO/direct requests/s" "$ratio" 0.6
target_at_most "ZENTO p99" "$zento_p99" 20 ms
targets_finish
