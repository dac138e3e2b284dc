#!/usr/bin/env bash
# Window read benchmark, run by hand: a warm "/consumefromtopic" of the newest
# 8,000 records of each of six partitions (300 bytes each, JSON with
# "Unixtime"), from a ZENTO started here, beside `kcat -C -c 48000` of the same
# records (a cold kcat: it opens its client every run) in the same run. The
# route reads sorted (read option 4) and keeps the newest MAXPREPROCESSMESSAGES
# of each partition, raised here to the 8,000 read, so that it answers the
# same 48,000 records that kcat prints. Prints the median seconds of five
# reads of each (both write what they read to a file), their ratio (target:
# at most 1.5; 51dcecd, which read every partition at once, measured 0.95
# on a quiet machine and 1.2 to 1.9 on a loaded one, where it took 0.08 s
# and this build 0.10 to 0.11 s, 1.7 to 1.8 x, in the same rounds), and the
# service's peak resident size over the whole run (target: at most 48 MiB;
# 43 to 46 measured, 28 of them before the first read; the answer alone is
# 19 MiB, and the reads ahead of what the client has taken hold at most
# 12 MB). Each
# answer must hold each offset of each
# partition's window once, with the record written there, in partition and
# offset order; each of kcat's runs must print each of them once too, with
# its message: else exit 1. Exit status: 0 every target met, 1 a wrong result
# or a failed anchor, 2 a target missed (bench/verdict.sh).
#   bench/consume_http.sh            uses a local broker (scripts/kafka.sh)
#   KAFKA_CONNECT_BOOTSTRAP_SERVERS=host:port bench/consume_http.sh
# Knobs: ROUNDS (5), ZENTO_BINARY (build/zento).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib/certs.sh"
. "$root/bench/verdict.sh"
binary=${ZENTO_BINARY:-$root/build/zento}
rounds=${ROUNDS:-5}
partitions=6
each=8000

for tool in kcat curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup.sh)" >&2; exit 1; }
done
if [ -z "${ZENTO_BINARY:-}" ] && [ -d "$root/build" ]; then ninja -C "$root/build" zento >/dev/null; fi
[ -x "$binary" ] || { echo "$binary missing: build the service first" >&2; exit 1; }

. "$root/bench/zento_here.sh"
# The sorted read's cap per partition (2,000 by default) raised to the window.
start_zento "MAXPREPROCESSMESSAGES=$each"
zento="http://127.0.0.1:$port"

# The topic, created and registered by ZENTO, filled partition by partition
# with distinct times; the producer is idempotent, so that a send retried on
# a busy broker neither repeats nor reorders the records the checks expect.
topic="bench-consume-$(date +%s)"
curl -fsS -o /dev/null "$zento/createtopics?zentotoken=$token&topic=$topic&numpartitions=$partitions&replicationfactor=1&companyname=bench&contactname=bench&contactemail=bench%40example.org&description=benchmark&location=here"
for p in $(seq 0 $((partitions - 1))); do
  awk -v topic="$topic" -v p="$p" -v n="$each" 'BEGIN {
    for (i = 0; i < n; i++) {
      head = sprintf("{\"Topic\":\"%s\",\"Unixtime\":17%017d,\"pad\":\"", topic, p * n + i)
      if (pad == "") for (k = length(head) + 2; k < 300; k++) pad = pad "x"
      print head pad "\"}"
    }
  }' | kcat -P -X enable.idempotence=true -b "$bootstrap" -t "$topic" -p "$p" || anchor_failed "kcat could not fill partition $p"
done

idle_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$zento_pid/status")

# Reads and checks, timed as the reader sees them: the answer saved to a
# file, as kcat writes its records.
python3 - "$zento" "$token" "$topic" "$bootstrap" "$partitions" "$each" "$rounds" "$tmp" >"$tmp/figures" <<'PY' || exit 1
import json, statistics, subprocess, sys, time
zento, token, topic, bootstrap, partitions, each, rounds, tmp = sys.argv[1:]
partitions, each, rounds = int(partitions), int(each), int(rounds)
url = (f"{zento}/consumefromtopic?zentotoken={token}&topic={topic}&companyname=bench"
       f"&rollbackoffsets={each - 1}")
expected = partitions * each

def written(p, o):
    """The line the fill wrote at offset o of partition p."""
    head = '{"Topic":"%s","Unixtime":17%017d,"pad":"' % (topic, p * each + o)
    return head + "x" * (298 - len(head)) + '"}'

def fail(kind, text):
    print(f"{kind}: {text}", file=sys.stderr)
    sys.exit(1)

def check(records, kind, ordered):
    """Each (partition, offset, message) of the window once, in order; a
    message is the line written or the record's fields but those the reader
    adds."""
    seen, last, wrong = set(), {}, []
    for p, o, message in records:
        if not (0 <= p < partitions and 0 <= o < each):
            wrong.append(f"{p}/{o} outside the window")
        elif (p, o) in seen:
            wrong.append(f"{p}/{o} more than once")
        elif message != (written(p, o) if isinstance(message, str) else json.loads(written(p, o))):
            wrong.append(f"{p}/{o} holds {str(message)[:80]}")
        elif o <= last.get(p, -1) or (ordered and any(q > p for q in last)):
            wrong.append(f"{p}/{o} out of order")
        seen.add((p, o))
        last[p] = o
    missing = expected - len(seen & {(p, o) for p in range(partitions) for o in range(each)})
    if wrong or missing:
        fail(kind, f"{len(records)} records, {missing} missing, {len(wrong)} wrong ({(wrong or [''])[0]})")

def ours():
    out = f"{tmp}/answer.json"
    t0 = time.monotonic()
    done = subprocess.run(["curl", "-fsS", "-o", out, url])
    secs = time.monotonic() - t0
    if done.returncode != 0:
        fail("wrong result", f"/consumefromtopic failed ({done.returncode})")
    try:
        answer = json.load(open(out, encoding="utf-8"))
        reads = answer["StreamTopicDetails"]["TopicReads"]
        if answer["StreamTopicDetails"]["StreamTopic"] != topic or answer["TotalPartitions"] != partitions:
            fail("wrong result", "the answer names another topic or partition count")
        records = []
        for r in reads:
            p, o = r.pop("Partition"), r.pop("Offset")
            r.pop("Consumerid"), r.pop("Generated")
            records.append((p, o, r))
    except (ValueError, KeyError, TypeError, AttributeError) as e:
        fail("wrong result", f"the answer is not a window of records ({e!r})")
    check(records, "wrong result", True)
    return secs

def kcat():
    out = f"{tmp}/kcat.txt"
    t0 = time.monotonic()
    with open(out, "w") as f:
        done = subprocess.run(["kcat", "-C", "-b", bootstrap, "-t", topic, "-o", f"-{each}",
                               "-c", str(expected), "-q", "-f", "%p\t%o\t%s\n"], stdout=f)
    secs = time.monotonic() - t0
    if done.returncode != 0:
        fail("anchor failed", f"kcat exited {done.returncode}")
    records = []
    for line in open(out, encoding="utf-8"):
        p, o, message = line.rstrip("\n").split("\t", 2)
        records.append((int(p), int(o), message))
    check(records, "anchor failed", False)
    return secs

ours()  # the first read opens the service's clients
mine, theirs = [], []
for _ in range(rounds):
    theirs.append(kcat())
    mine.append(ours())
print(statistics.median(mine), statistics.median(theirs))
print("reads", " ".join(f"{s:.3f}" for s in mine), file=sys.stderr)
print("kcat ", " ".join(f"{s:.3f}" for s in theirs), file=sys.stderr)
PY
read -r mine theirs <"$tmp/figures"
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$zento_pid/status")
peak=$(awk -v kb="$peak_kb" 'BEGIN { printf "%.1f", kb / 1024 }')
ratio=$(awk -v a="$mine" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "none" }')
[ "$ratio" != none ] || anchor_failed "kcat took no time"

echo
printf '%-36s %8.3f s (median of %d)\n' "ZENTO /consumefromtopic, warm" "$mine" "$rounds"
printf '%-36s %8.3f s (median of %d)\n' "kcat -C -c $((partitions * each))" "$theirs" "$rounds"
printf '%-36s %8s MiB (%.1f MiB before the first read)\n' "ZENTO peak resident size" "$peak" \
  "$(awk -v kb="$idle_kb" 'BEGIN { print kb / 1024 }')"
target_at_most "ZENTO /consumefromtopic over kcat" "$ratio" 1.5 x
target_at_most "ZENTO peak resident size" "$peak" 48 MiB
targets_finish
