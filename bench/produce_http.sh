#!/usr/bin/env bash
# Produce benchmark, run by hand: wrk posts "/producetotopic" single values
# (200-byte JSON, each unique) to a ZENTO started here, keep-alive off, one
# connection per wrk thread (so that the requests answered are known); beside
# it, in the same run, bench_kafka_client_baseline sends 200-byte messages
# synchronously with librdkafka from as many threads as wrk has connections.
# Prints requests/s and p99 of ZENTO, messages/s of the direct client, the
# ratio (target: at least 0.6; p99 at most 20 ms), and then checks that the
# topic holds every answered message exactly once, each as it was sent, and
# no message that was not asked for (only a thread's request still open when
# the run ended may be there or not), and that the direct client's topic holds every
# message it sent exactly once, each as it was sent. The direct client keys
# each message by its first 30 bytes, as the service keys each with 30
# characters of its own: both spread over the topics' three partitions.
# Exit status: 0 every target met, 1 a wrong result or a failed anchor, 2 a
# target missed (bench/verdict.sh).
#   bench/produce_http.sh            uses a local broker (scripts/kafka.sh)
#   KAFKA_CONNECT_BOOTSTRAP_SERVERS=host:port bench/produce_http.sh
# Knobs: DURATION (20s), CONNECTIONS (32; wrk threads alike).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib/certs.sh"
. "$root/bench/verdict.sh"
binary="$root/build/zento"
baseline="$root/build/bench/bench_kafka_client_baseline"
duration=${DURATION:-20s}
connections=${CONNECTIONS:-32}
threads=$connections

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
read -r answered requested < <(awk '/^answered / { print $2, $6 }' <<<"$out")
[ "${answered:-0}" -gt 0 ] || wrong "no request answered"

# The direct client, about as many messages as ZENTO answered; its topic must
# hold every one it sent.
n=$(( answered > connections * 100 ? answered : connections * 100 ))
direct_out=$("$baseline" "$bootstrap" "$direct" "$n" 200 "$connections") || anchor_failed "the direct client failed"
direct_rate=$(awk '/^messages\/s/ { print $2 }' <<<"$direct_out")
# Thread t's message i: "<t>-<i>-" and "x" up to 200 bytes.
kcat -C -b "$bootstrap" -t "$direct" -e -q -f '%s\n' >"$tmp/direct.txt"
python3 - "$tmp/direct.txt" "$connections" "$(( n / connections ))" <<'PY' ||
import collections, sys
path, threads, each = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
held = collections.Counter(line.rstrip("\n") for line in open(path))
sent = {f"{t}-{i}-".ljust(200, "x") for t in range(threads) for i in range(each)}
missing = len(sent - set(held))
extra = sum(c for v, c in held.items() if v not in sent) + sum(c - 1 for v, c in held.items() if v in sent)
if missing or extra:
    print(f"the direct client's topic holds {sum(held.values())} messages for {len(sent)} sent: "
          f"{missing} missing, {extra} more than once or never sent", file=sys.stderr)
    sys.exit(1)
PY
  anchor_failed "the direct client's topic does not hold what it sent"

echo
printf '%-8s %12s req/s   p99 %8s ms\n' ZENTO "$zento_rps" "$zento_p99"
printf '%-8s %12s msg/s\n' direct "$direct_rate"
ratio=$(awk -v a="$zento_rps" -v b="$direct_rate" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "none" }')
[ "$ratio" != none ] || anchor_failed "the direct client gave no rate"

# Every answered message exactly once and as it was sent: the values are
# unique per request ("<thread>-<count>", counts 1 to what the thread asked),
# and a thread's answers came in the order of its requests: of <asked>,
# <answered> in a row, so every request but the first and the last
# <asked> - <answered> was answered. Those may be in the topic or not.
kcat -C -b "$bootstrap" -t "$topic" -e -q -f '%s\n' >"$tmp/topic.txt"
if ! python3 - "$tmp/topic.txt" "$requested" <<'PY'
import collections, json, sys
path, requested = sys.argv[1], sys.argv[2]
threads = {}
for entry in requested.split(","):
    thread, asked, answered, failed = (int(x) for x in entry.split(":"))
    threads[thread] = (asked, answered, failed)

def sent(bench):
    """The value the lua script sent for "<thread>-<count>"."""
    head = '{"bench":"%s","sensor":"pump-7","value":' % bench
    return head + "1" * (200 - len(head) - 1) + "}"

held = collections.Counter(line.rstrip("\n") for line in open(path) if line.strip())
warm = held.pop('{"bench":"warm"}', 0)
found, strays = collections.Counter(), []
for value, count in held.items():
    try:
        thread, number = (int(x) for x in json.loads(value)["bench"].split("-"))
        ok = 1 <= number <= threads[thread][0] and value == sent(f"{thread}-{number}")
    except (ValueError, KeyError, TypeError):
        ok = False
    if ok:
        found[(thread, number)] += count
    else:
        strays.append(value[:80])
dups = sum(c - 1 for c in found.values())
missing = [(t, n) for t, (asked, answered, _) in threads.items()
           for n in range(1 + asked - answered, answered + 1) if (t, n) not in found]
failed = sum(1 for _, _, f in threads.values() if f)
print(f"asked {sum(a for a, _, _ in threads.values())}, answered {sum(a for _, a, _ in threads.values())}, "
      f"failed {failed} threads, in topic {sum(held.values())}, answered but missing {len(missing)}, "
      f"duplicates {dups}, not as sent {len(strays)}, warm-up {warm}")
good = warm == 1 and not missing and dups == 0 and not strays and failed == 0
print("exactly once:", "yes" if good else f"NO {(missing or strays or [''])[0]}")
sys.exit(0 if good else 1)
PY
then
  wrong "the answered messages are not each in the topic exactly once, as sent"
fi
target_at_least "ZENTO/direct requests/s" "$ratio" 0.6
target_at_most "ZENTO p99" "$zento_p99" 20 ms
targets_finish
