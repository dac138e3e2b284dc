#!/usr/bin/env bash
# HTTP front-end benchmark, run by hand, on loopback:
#   close      wrk against "/areyoubusy" of a ZENTO started here, then the same
#              load against nginx serving a fixed 40-byte body, keep-alive off;
#              prints requests/s, p99, p50 and the ratios ZENTO/nginx (targets: at
#              least nginx's requests/s, p99 at most 1.2x nginx's)
#   keepalive  the same with keep-alive on (the usual client mode; targets: at
#              least nginx's requests/s, p99 at most 1.5x nginx's)
# Every answer of both servers must be a 200 with the body each gave before
# the run (wrk counts them through bench/answers.lua), else the run fails.
#   flood      FLOOD_IDLE (5000) idle connections plus FLOOD_RATE (2000)
#              wrong-token requests a second for FLOOD_SECONDS (10): ZENTO's
#              threads, RSS and "/areyoubusy" p99 before, during and after.
#              Every idle connection must open, every flood request be refused
#              with the wrong-token answer and every probe be answered, else
#              the run fails; target: RSS back within 5 MB of its size before
#              the flood within 30 s of its end.
# Exit status: 0 every target met, 1 a wrong result or a failed anchor, 2 a
# target missed (bench/verdict.sh).
#   bench/http_front.sh [close|keepalive|flood|all]   (default all)
#   KAFKA_CONNECT_BOOTSTRAP_SERVERS=host:port bench/http_front.sh
# Knobs: DURATION (15s), THREADS (2), CONNECTIONS (32), NGINX_WORKERS (auto),
# ZENTO_BINARY (build/zento, rebuilt first; another one, e.g. an older
# commit's build, is run as it is).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib/certs.sh"
. "$root/bench/verdict.sh"
binary=${ZENTO_BINARY:-$root/build/zento}
duration=${DURATION:-15s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-32}
mode=${1:-all}
case "$mode" in
  close | keepalive | flood | all) ;;
  *)
    echo "usage: $0 [close|keepalive|flood|all]" >&2
    exit 1
    ;;
esac

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup.sh)" >&2; exit 1; }
done
if [ -z "${ZENTO_BINARY:-}" ] && [ -d "$root/build" ]; then ninja -C "$root/build" zento >/dev/null; fi
[ -x "$binary" ] || { echo "$binary missing: build first (scripts/setup.sh)" >&2; exit 1; }

. "$root/bench/zento_here.sh"

mapfile -t ports < <(free_ports 2)
zento_port=${ports[0]} nginx_port=${ports[1]}

# ZENTO in its own working folder, plain Kafka, output to a file.
mkdir -p "$tmp/zento"
printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\nONPREM=1\nZENTODEBUG=0\nLOGSTREAMTOPIC=zento-bench-logs\nLOGSTREAMTOPICREPLICATIONFACTOR=1\n' \
  "$bootstrap" >"$tmp/zento/zento.env"
(cd "$tmp/zento" && exec env -u KAFKA_CONNECT_BOOTSTRAP_SERVERS -u ZENTO_IP -u ZENTO_PORT \
  "$binary" 127.0.0.1 "$zento_port" >"$tmp/zento.log" 2>&1) &
zento_pid=$!
bench_pids+=("$zento_pid")

# nginx with its own prefix; the body is 40 bytes.
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes ${NGINX_WORKERS:-auto};
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location / {
      default_type "text/plain; charset=utf-8";
      return 200 "zento,no,127.0.0.1,8000,Linux,areyoubusy";
    }
  }
}
EOF
nginx -p "$tmp/nginx" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
bench_pids+=("$nginx_pid")

for p in "$zento_port" "$nginx_port"; do
  if ! wait_for_port "$p" 60; then
    echo "nothing listens on port $p; ZENTO log:" >&2
    tail -n 20 "$tmp/zento.log" >&2
    exit 1
  fi
done
zento_answer=$(curl -fsS "http://127.0.0.1:$zento_port/areyoubusy")
nginx_answer=$(curl -fsS "http://127.0.0.1:$nginx_port/areyoubusy")
[[ $zento_answer == zento,* ]] || wrong "ZENTO's \"/areyoubusy\" answered \"$zento_answer\""

# run_wrk NAME PORT ANSWER [wrk options]: prints "<requests/s> <p99 in ms>
# <p50 in ms>"
# after wrk's report; fails (saying why) unless every answer is a 200 with
# the body ANSWER.
run_wrk() {
  local name=$1 port=$2 answer=$3 out counts
  shift 3
  out=$(ANSWER="$answer" wrk -t"$threads" -c"$connections" -d"$duration" --latency \
    -s "$root/bench/answers.lua" "$@" "http://127.0.0.1:$port/areyoubusy")
  echo "== $name" >&2
  echo "$out" >&2
  counts=$(awk '/^answers [0-9]+ wrong [0-9]+$/ { print $2, $4 }' <<<"$out")
  if grep -q "Non-2xx or 3xx responses\|Socket errors" <<<"$out" || [ -z "$counts" ] ||
    [ "${counts#* }" != 0 ] || [ "${counts% *}" = 0 ]; then
    echo "$name: failed requests or wrong answers (answers, wrong ones: ${counts:-none counted})" >&2
    return 1
  fi
  awk '
    function ms(v, unit) {
      unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000
      return v
    }
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    $1 == "50%" { p50 = ms($2) }
    END { printf "%s %.3f %.3f\n", rps, p99, p50 }' <<<"$out"
}

# compare LABEL RPS_TARGET P99_TARGET [wrk options]: ZENTO, then nginx (the
# anchor: its failure fails the run), then the ratios against the targets.
compare() {
  local label=$1 rps_target=$2 p99_target=$3 zento_rps zento_p99 zento_p50 nginx_rps nginx_p99 nginx_p50 line
  shift 3
  line=$(run_wrk "ZENTO, $label" "$zento_port" "$zento_answer" "$@") || wrong "ZENTO, $label"
  read -r zento_rps zento_p99 zento_p50 <<<"$line"
  sleep 2
  line=$(run_wrk "nginx, $label" "$nginx_port" "$nginx_answer" "$@") || anchor_failed "nginx, $label"
  read -r nginx_rps nginx_p99 nginx_p50 <<<"$line"
  sleep 2
  echo
  echo "-- $label"
  printf '%-6s %12s req/s   p99 %8s ms   p50 %8s ms\n' ZENTO "$zento_rps" "$zento_p99" "$zento_p50" \
    nginx "$nginx_rps" "$nginx_p99" "$nginx_p50"
  awk -v a="$zento_p50" -v b="$nginx_p50" 'BEGIN { if (b > 0) printf "ZENTO/nginx p50 %.2f\n", a / b }'
  read -r rps_ratio p99_ratio < <(awk -v a="$zento_rps" -v b="$nginx_rps" -v pa="$zento_p99" -v pb="$nginx_p99" \
    'BEGIN { printf "%s %s\n", (b > 0 ? sprintf("%.2f", a / b) : "none"), (pb > 0 ? sprintf("%.2f", pa / pb) : "none") }')
  [ "$rps_ratio" != none ] && [ "$p99_ratio" != none ] || anchor_failed "nginx gave no figure ($label)"
  target_at_least "$label: ZENTO/nginx requests/s" "$rps_ratio" "$rps_target"
  target_at_most "$label: ZENTO/nginx p99" "$p99_ratio" "$p99_target"
}

# The flood: idle connections, wrong-token requests at a fixed rate, and a
# probe of "/areyoubusy" every 20 ms, with the service's threads and RSS.
# Exits 1 on a wrong result; writes the lowest RSS above its size before the
# flood within 30 s of the flood's end (MB) to FILE.
flood() {
  python3 - "$zento_port" "$zento_pid" "${FLOOD_IDLE:-5000}" "${FLOOD_RATE:-2000}" \
    "${FLOOD_SECONDS:-10}" "$tmp/flood.rss" <<'PY' || exit 1
import resource, socket, sys, threading, time

port, pid, idle_count, rate, seconds = (int(a) for a in sys.argv[1:6])
figure_file = sys.argv[6]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def status(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1

def ask(path, timeout=5.0):
    """The answer's status code and body."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    finally:
        s.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    parts = head.split(b" ", 2)
    return (int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0), body.decode("utf-8", "replace")

probes = []   # (time, latency ms, right answer)
samples = []  # (time, threads, rss kB)
stop = threading.Event()

def probe():
    while not stop.is_set():
        start = time.monotonic()
        try:
            code, body = ask("/areyoubusy")
            probes.append((start, (time.monotonic() - start) * 1000, code == 200 and body.startswith("zento,")))
        except OSError:
            probes.append((start, float("inf"), False))
        time.sleep(0.02)

def sample():
    while not stop.is_set():
        samples.append((time.monotonic(), status("Threads"), status("VmRSS")))
        time.sleep(0.25)

def p99(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * 0.99))] if values else float("nan")

def report(name, t0, t1):
    lat = [l for t, l, _ in probes if t0 <= t < t1]
    sam = [(th, rss) for t, th, rss in samples if t0 <= t < t1]
    print(f"{name:7s} areyoubusy p99 {p99(lat):8.2f} ms (max {max(lat, default=0):8.2f}, {len(lat)} probes); "
          f"threads max {max((s[0] for s in sam), default=-1)}; RSS max {max((s[1] for s in sam), default=-1) // 1024} MB")

threading.Thread(target=probe, daemon=True).start()
threading.Thread(target=sample, daemon=True).start()
time.sleep(3)
before = time.monotonic()
rss_before = samples[-1][2]

idle = []
for _ in range(idle_count):
    try:
        idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
    except OSError:
        break
sent = [0]
refused = [0]  # answered with the wrong-token refusal
other = []     # anything else: (status, body) or the error

def flooder(share):
    next_at = time.monotonic()
    end = before + seconds
    while time.monotonic() < end:
        try:
            code, body = ask("/streamquery?zentotoken=wrong")
            sent[0] += 1
            if code == 200 and '"ERROR"' in body and "wrong token" in body:
                refused[0] += 1
            else:
                other.append((code, body[:200]))
        except OSError as e:
            other.append((0, str(e)))
        next_at += 1.0 / share
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)

workers = 16
flooders = [threading.Thread(target=flooder, args=(rate / workers,)) for _ in range(workers)]
for f in flooders:
    f.start()
for f in flooders:
    f.join()
during_end = time.monotonic()
for s in idle:
    s.close()
# At least 15 s of "after" figures; the memory target allows 30 s.
lowest = None
while time.monotonic() < during_end + 30:
    time.sleep(0.25)
    lowest = min(r for t, _, r in samples if t >= during_end) if samples[-1][0] >= during_end else None
    if time.monotonic() >= during_end + 15 and lowest is not None and lowest - rss_before <= 5 * 1024:
        break
stop.set()
after_end = time.monotonic()

print(f"-- flood: {len(idle)} idle connections, {sent[0]} wrong-token requests in {seconds} s "
      f"({sent[0] / seconds:.0f}/s, {len(other)} not refused as they should be)")
report("before", 0, before)
report("during", before, during_end)
report("after", during_end + 5, after_end)
print(f"after {after_end - during_end:.0f} s: threads {status('Threads')}, RSS {status('VmRSS') // 1024} MB "
      f"(before the flood {rss_before // 1024} MB, lowest since its end {lowest // 1024} MB)")
problems = []
if len(idle) != idle_count:
    problems.append(f"{len(idle)} of {idle_count} idle connections opened")
if other:
    problems.append(f"{len(other)} flood requests not refused with the wrong-token answer, e.g. {other[0]}")
unanswered = [p for p in probes if not p[2]]
if unanswered:
    problems.append(f"{len(unanswered)} of {len(probes)} \"/areyoubusy\" probes not answered")
for p in problems:
    print("wrong result: " + p, file=sys.stderr)
with open(figure_file, "w") as f:
    f.write(f"{(lowest - rss_before) / 1024:.1f}\n")
sys.exit(1 if problems else 0)
PY
  target_at_most "RSS above its size before the flood, lowest within 30 s of its end" "$(cat "$tmp/flood.rss")" 5 MB
}

if [ "$mode" = close ] || [ "$mode" = all ]; then compare "keep-alive off" 1.0 1.2 -H 'Connection: close'; fi
if [ "$mode" = keepalive ] || [ "$mode" = all ]; then compare "keep-alive on" 1.0 1.5; fi
if [ "$mode" = flood ] || [ "$mode" = all ]; then flood; fi
targets_finish
