#!/usr/bin/env bash
# HTTP front-end benchmark, run by hand, on loopback:
#   close      wrk against "/areyoubusy" of a ZENTO started here, then the same
#              load against nginx serving a fixed 40-byte body, keep-alive off;
#              prints requests/s, p99 and the ratios ZENTO/nginx (targets: at
#              least 0.9 of nginx's requests/s, p99 at most 1.2x nginx's)
#   keepalive  the same with keep-alive on (the usual client mode; targets: at
#              least nginx's requests/s, p99 at most 1.5x nginx's)
# A run whose answers are not all 200 fails (exit 1).
#   flood      FLOOD_IDLE (5000) idle connections plus FLOOD_RATE (2000)
#              wrong-token requests a second for FLOOD_SECONDS (10): ZENTO's
#              threads, RSS and "/areyoubusy" p99 before, during and after
#   bench/http_front.sh [close|keepalive|flood|all]   (default all)
#   KAFKA_CONNECT_BOOTSTRAP_SERVERS=host:port bench/http_front.sh
# Knobs: DURATION (15s), THREADS (2), CONNECTIONS (32), NGINX_WORKERS (auto).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib/certs.sh"
binary="$root/build/zento"
duration=${DURATION:-15s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-32}
mode=${1:-all}
case "$mode" in
  close | keepalive | flood | all) ;;
  *)
    echo "usage: $0 [close|keepalive|flood|all]" >&2
    exit 2
    ;;
esac

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup.sh)" >&2; exit 1; }
done
if [ -d "$root/build" ]; then ninja -C "$root/build" zento >/dev/null; fi
[ -x "$binary" ] || { echo "$binary missing: build first (scripts/setup.sh)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zento-bench.XXXXXX")
export ZENTO_SERVICES_DIR="$tmp/services"
zento_pid="" nginx_pid="" own_broker=0
cleanup() {
  [ -z "$zento_pid" ] || kill "$zento_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$zento_pid" ] || wait "$zento_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || wait "$nginx_pid" 2>/dev/null || true
  [ $own_broker -eq 0 ] || "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

bootstrap=${KAFKA_CONNECT_BOOTSTRAP_SERVERS:-}
if [ -z "$bootstrap" ]; then
  own_broker=1
  bootstrap=$("$root/scripts/kafka.sh" start | tail -n 1)
fi

mapfile -t ports < <(free_ports 2)
zento_port=${ports[0]} nginx_port=${ports[1]}

# ZENTO in its own working folder, plain Kafka, output to a file.
mkdir -p "$tmp/zento"
printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\nONPREM=1\nZENTODEBUG=0\nLOGSTREAMTOPIC=zento-bench-logs\nLOGSTREAMTOPICREPLICATIONFACTOR=1\n' \
  "$bootstrap" >"$tmp/zento/zento.env"
(cd "$tmp/zento" && exec env -u KAFKA_CONNECT_BOOTSTRAP_SERVERS -u ZENTO_IP -u ZENTO_PORT \
  "$binary" 127.0.0.1 "$zento_port" >"$tmp/zento.log" 2>&1) &
zento_pid=$!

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

for p in "$zento_port" "$nginx_port"; do
  if ! wait_for_port "$p" 60; then
    echo "nothing listens on port $p; ZENTO log:" >&2
    tail -n 20 "$tmp/zento.log" >&2
    exit 1
  fi
done
curl -fsS -o /dev/null "http://127.0.0.1:$zento_port/areyoubusy"
curl -fsS -o /dev/null "http://127.0.0.1:$nginx_port/areyoubusy"

# run_wrk NAME PORT [wrk options]: prints "<requests/s> <p99 in ms>" after
# wrk's report.
run_wrk() {
  local name=$1 port=$2 out
  shift 2
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" \
    "http://127.0.0.1:$port/areyoubusy")
  echo "== $name" >&2
  echo "$out" >&2
  if grep -q "Non-2xx or 3xx responses\|Socket errors" <<<"$out"; then
    echo "wrong result: $name had failed requests" >&2
    return 1
  fi
  awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000
      p99 = v
    }
    END { printf "%s %.3f\n", rps, p99 }' <<<"$out"
}

# compare LABEL RPS_TARGET P99_TARGET [wrk options]: ZENTO, then nginx, then
# the ratios.
compare() {
  local label=$1 rps_target=$2 p99_target=$3 zento_rps zento_p99 nginx_rps nginx_p99 line
  shift 3
  line=$(run_wrk "ZENTO, $label" "$zento_port" "$@") || exit 1
  read -r zento_rps zento_p99 <<<"$line"
  sleep 2
  line=$(run_wrk "nginx, $label" "$nginx_port" "$@") || exit 1
  read -r nginx_rps nginx_p99 <<<"$line"
  sleep 2
  echo
  echo "-- $label"
  printf '%-6s %12s req/s   p99 %8s ms\n' ZENTO "$zento_rps" "$zento_p99" nginx "$nginx_rps" "$nginx_p99"
  awk -v a="$zento_rps" -v b="$nginx_rps" -v pa="$zento_p99" -v pb="$nginx_p99" \
    -v rt="$rps_target" -v pt="$p99_target" 'BEGIN {
    r = (b > 0) ? a / b : 0
    q = (pb > 0) ? pa / pb : 0
    printf "ratio ZENTO/nginx: %.2f of the requests/s (target %.2f: %s), p99 %.2fx (target %.2fx: %s)\n",
      r, rt, (r >= rt ? "met" : "not met"), q, pt, (q <= pt ? "met" : "not met")
  }'
}

# The flood: idle connections, wrong-token requests at a fixed rate, and a
# probe of "/areyoubusy" every 20 ms, with the service's threads and RSS.
flood() {
  python3 - "$zento_port" "$zento_pid" "${FLOOD_IDLE:-5000}" "${FLOOD_RATE:-2000}" \
    "${FLOOD_SECONDS:-10}" <<'PY'
import resource, socket, sys, threading, time

port, pid, idle_count, rate, seconds = (int(a) for a in sys.argv[1:6])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def status(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1

def ask(path, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        while s.recv(65536):
            pass
    finally:
        s.close()

probes = []   # (time, latency ms)
samples = []  # (time, threads, rss kB)
stop = threading.Event()

def probe():
    while not stop.is_set():
        start = time.monotonic()
        try:
            ask("/areyoubusy")
            probes.append((start, (time.monotonic() - start) * 1000))
        except OSError:
            probes.append((start, float("inf")))
        time.sleep(0.02)

def sample():
    while not stop.is_set():
        samples.append((time.monotonic(), status("Threads"), status("VmRSS")))
        time.sleep(0.25)

def p99(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * 0.99))] if values else float("nan")

def report(name, t0, t1):
    lat = [l for t, l in probes if t0 <= t < t1]
    sam = [(th, rss) for t, th, rss in samples if t0 <= t < t1]
    print(f"{name:7s} areyoubusy p99 {p99(lat):8.2f} ms (max {max(lat, default=0):8.2f}, {len(lat)} probes); "
          f"threads max {max((s[0] for s in sam), default=-1)}; RSS max {max((s[1] for s in sam), default=-1) // 1024} MB")

threading.Thread(target=probe, daemon=True).start()
threading.Thread(target=sample, daemon=True).start()
time.sleep(3)
before = time.monotonic()

idle = []
for _ in range(idle_count):
    try:
        idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
    except OSError:
        break
sent = [0]
errors = [0]

def flooder(share):
    next_at = time.monotonic()
    end = before + seconds
    while time.monotonic() < end:
        try:
            ask("/streamquery?zentotoken=wrong")
            sent[0] += 1
        except OSError:
            errors[0] += 1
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
time.sleep(15)
stop.set()
after_end = time.monotonic()

print(f"-- flood: {len(idle)} idle connections, {sent[0]} wrong-token requests in {seconds} s "
      f"({sent[0] / seconds:.0f}/s, {errors[0]} failed)")
report("before", 0, before)
report("during", before, during_end)
report("after", during_end + 5, after_end)
print(f"after 15 s: threads {status('Threads')}, RSS {status('VmRSS') // 1024} MB")
PY
}

if [ "$mode" = close ] || [ "$mode" = all ]; then compare "keep-alive off" 0.9 1.2 -H 'Connection: close'; fi
if [ "$mode" = keepalive ] || [ "$mode" = all ]; then compare "keep-alive on" 1.0 1.5; fi
if [ "$mode" = flood ] || [ "$mode" = all ]; then flood; fi
