#!/usr/bin/env bash
# Window read benchmark, run by hand: a warm "/consumefromtopic" of the newest
# 8,000 records of each of six partitions (300 bytes each, JSON with
# "Unixtime"), from a ZENTO started here, beside `kcat -C -c 48000` of the same
# records (a cold kcat: it opens its client every run) in the same run. The
# route reads sorted (read option 4) and answers the newest 2,000 of each
# partition's 8,000 (its default cap, MAXPREPROCESSMESSAGES). Prints the
# median seconds of five reads of each, their ratio (target: at most 1.2), and
# the service's peak resident size over the whole run (target: at most
# 48 MiB). Each answer must hold the newest 2,000 records of each partition,
# each once, and kcat must print all 48,000: else exit 1. Exit status: 0 every target met, 1 a
# wrong result or a failed anchor, 2 a target missed (bench/verdict.sh).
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
kept=2000  # the sorted read's default cap per partition

for tool in kcat curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup.sh)" >&2; exit 1; }
done
if [ -z "${ZENTO_BINARY:-}" ] && [ -d "$root/build" ]; then ninja -C "$root/build" zento >/dev/null; fi
[ -x "$binary" ] || { echo "$binary missing: build the service first" >&2; exit 1; }

. "$root/bench/zento_here.sh"
start_zento
zento="http://127.0.0.1:$port"

# The topic, created and registered by ZENTO, filled partition by partition
# with distinct times.
topic="bench-consume-$(date +%s)"
curl -fsS -o /dev/null "$zento/createtopics?zentotoken=$token&topic=$topic&numpartitions=$partitions&replicationfactor=1&companyname=bench&contactname=bench&contactemail=bench%40example.org&description=benchmark&location=here"
for p in $(seq 0 $((partitions - 1))); do
  awk -v topic="$topic" -v p="$p" -v n="$each" 'BEGIN {
    for (i = 0; i < n; i++) {
      head = sprintf("{\"Topic\":\"%s\",\"Unixtime\":17%017d,\"pad\":\"", topic, p * n + i)
      if (pad == "") for (k = length(head) + 2; k < 300; k++) pad = pad "x"
      print head pad "\"}"
    }
  }' | kcat -P -b "$bootstrap" -t "$topic" -p "$p" || anchor_failed "kcat could not fill partition $p"
done

idle_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$zento_pid/status")

# Reads and checks, timed as the reader sees them: the answer saved to a
# file, as kcat writes its records.
python3 - "$zento" "$token" "$topic" "$bootstrap" "$partitions" "$each" "$kept" "$rounds" "$tmp" >"$tmp/figures" <<'PY' || exit 1
import re, statistics, subprocess, sys, time
zento, token, topic, bootstrap, partitions, each, kept, rounds, tmp = sys.argv[1:]
partitions, each, kept, rounds = int(partitions), int(each), int(kept), int(rounds)
url = (f"{zento}/consumefromtopic?zentotoken={token}&topic={topic}&companyname=bench"
       f"&rollbackoffsets={each - 1}")
expected = partitions * each
# The times the fill gave each partition's newest records.
newest = sorted("17%017d" % (p * each + i) for p in range(partitions) for i in range(each - kept, each))

def fail(kind, text):
    print(f"{kind}: {text}", file=sys.stderr)
    sys.exit(1)

def ours():
    out = f"{tmp}/answer.json"
    t0 = time.monotonic()
    done = subprocess.run(["curl", "-fsS", "-o", out, url])
    secs = time.monotonic() - t0
    if done.returncode != 0:
        fail("wrong result", f"/consumefromtopic failed ({done.returncode})")
    body = open(out, encoding="utf-8").read()
    times = sorted(re.findall(r'"Unixtime":(\d+)', body))
    if times != newest:
        fail("wrong result", f"the answer holds {len(times)} records ({len(set(times))} distinct), "
             f"not the newest {kept} of each partition")
    return secs

def kcat():
    out = f"{tmp}/kcat.txt"
    t0 = time.monotonic()
    with open(out, "w") as f:
        done = subprocess.run(["kcat", "-C", "-b", bootstrap, "-t", topic, "-o", f"-{each}",
                               "-c", str(expected), "-q", "-f", "%s\n"], stdout=f)
    secs = time.monotonic() - t0
    if done.returncode != 0:
        fail("anchor failed", f"kcat exited {done.returncode}")
    lines = [l for l in open(out, encoding="utf-8") if l.startswith('{"Topic":"' + topic + '"')]
    if len(lines) != expected:
        fail("anchor failed", f"kcat printed {len(lines)} records of {expected}")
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
target_at_most "ZENTO /consumefromtopic over kcat" "$ratio" 1.2 x
target_at_most "ZENTO peak resident size" "$peak" 48 MiB
targets_finish
