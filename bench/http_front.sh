#!/usr/bin/env bash
# HTTP front-end benchmark, run by hand: wrk against "/areyoubusy" of a ZENTO
# started here, then the same load against nginx serving a fixed 40-byte body,
# both on loopback with keep-alive off. Prints requests/s, p99 and the ratio
# ZENTO/nginx (target: at least 0.8).
#   bench/http_front.sh            uses a local broker (scripts/kafka.sh)
#   KAFKA_CONNECT_BOOTSTRAP_SERVERS=host:port bench/http_front.sh
# Knobs: DURATION (15s), THREADS (2), CONNECTIONS (32), NGINX_WORKERS (auto).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib/certs.sh"
binary="$root/build/zento"
duration=${DURATION:-15s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-32}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup.sh)" >&2; exit 1; }
done
if [ -d "$root/build" ]; then ninja -C "$root/build" zento >/dev/null; fi
[ -x "$binary" ] || { echo "$binary missing: build first (scripts/setup.sh)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/zento-bench.XXXXXX)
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
printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\nONPREM=1\n' "$bootstrap" >"$tmp/zento/zento.env"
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

# run_wrk NAME PORT: prints "<requests/s> <p99 in ms>" after wrk's report.
run_wrk() {
  local name=$1 port=$2 out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency \
    -H 'Connection: close' "http://127.0.0.1:$port/areyoubusy")
  echo "== $name" >&2
  echo "$out" >&2
  awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000
      p99 = v
    }
    END { printf "%s %.3f\n", rps, p99 }' <<<"$out"
}

read -r zento_rps zento_p99 < <(run_wrk ZENTO "$zento_port")
sleep 2
read -r nginx_rps nginx_p99 < <(run_wrk nginx "$nginx_port")

echo
printf '%-6s %12s req/s   p99 %8s ms\n' ZENTO "$zento_rps" "$zento_p99" nginx "$nginx_rps" "$nginx_p99"
awk -v a="$zento_rps" -v b="$nginx_rps" 'BEGIN {
  r = (b > 0) ? a / b : 0
  printf "ratio ZENTO/nginx: %.2f (target 0.80: %s)\n", r, (r >= 0.8 ? "met" : "not met")
}'
