# Test certificates for the loopback services (sourced by scripts/*.sh).
# Everything here is throw-away: a fresh CA per service start, keys unencrypted
# (PKCS#8 PEM), valid for 127.0.0.1 and localhost.

# make_test_ca DIR: writes DIR/ca.key and DIR/ca.pem.
make_test_ca() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
    -subj "/CN=ZENTO test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  chmod 600 "$dir/ca.key"
}

# make_test_cert DIR NAME CN server|client: writes DIR/NAME.key and DIR/NAME.pem
# signed by DIR/ca.*; a server certificate carries the loopback names.
make_test_cert() {
  local dir=$1 name=$2 cn=$3 kind=$4 ext
  ext="$dir/$name.ext"
  if [ "$kind" = server ]; then
    printf '%s\n' "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth,clientAuth" \
      "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$ext"
  else
    printf '%s\n' "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=clientAuth" >"$ext"
  fi
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$cn" \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
  openssl x509 -req -sha256 -days 30 -in "$dir/$name.csr" \
    -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -extfile "$ext" -out "$dir/$name.pem" 2>/dev/null
  chmod 600 "$dir/$name.key"
  rm -f "$dir/$name.csr" "$ext"
}

# free_ports N: prints N distinct free TCP ports on 127.0.0.1, one per line.
# They come from below the kernel's range for outgoing connections: a service
# stopped and started again (halt/resume) must find its port still free, and
# any outgoing connection may take a port of that range meanwhile.
free_ports() {
  python3 - "$1" <<'PY'
import random, socket, sys
want = int(sys.argv[1])
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    low = 32768
socks = []
candidates = list(range(10000, low)) if low > 11000 else []
random.shuffle(candidates)
for port in candidates:
    if len(socks) == want:
        break
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        socks.append(s)
    except OSError:
        s.close()
while len(socks) < want:  # no room below that range: any free port
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print("\n".join(str(s.getsockname()[1]) for s in socks))
PY
}

# port_taken PORT: true when a listener cannot be bound on 127.0.0.1:PORT (as
# a broker binds it, with SO_REUSEADDR).
port_taken() {
  ! python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)' "$1" 2>/dev/null
}

# random_secret: a random password of letters and digits.
random_secret() {
  openssl rand -hex 16
}

# services_dir: the state folder of the test services (absolute), created
# when missing: $ZENTO_SERVICES_DIR, else .services in this checkout, so that
# services started by hand from two checkouts never share one.
services_dir() {
  local d=${ZENTO_SERVICES_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.services}
  mkdir -p "$d"
  (cd "$d" && pwd)
}

# set_service_env SERVICES: puts the "export NAME=value" lines read from
# standard input into SERVICES/env (mode 0600), each in place of an earlier
# line of the same name, so a service started again does not add its lines a
# second time. Under a lock: the services start side by side.
set_service_env() {
  local file=$1/env
  (umask 077 && touch "$file")
  chmod 600 "$file"
  flock "$file.lock" python3 -c '
import os, re, sys

def name(line):
    m = re.match(r"export\s+(\w+)=", line)
    return m.group(1) if m else None

path = sys.argv[1]
new = [line for line in sys.stdin.read().splitlines() if line.strip()]
names = {name(line) for line in new}
with open(path) as f:
    kept = [line for line in f.read().splitlines() if name(line) is None or name(line) not in names]
with open(path + ".new", "w") as f:
    f.write("".join(line + "\n" for line in kept + new))
os.chmod(path + ".new", 0o600)
os.replace(path + ".new", path)
' "$file"
}

# wait_for_port PORT SECONDS: true once something accepts on 127.0.0.1:PORT.
wait_for_port() {
  local port=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# stop_pid PIDFILE: ends the process named in PIDFILE (TERM, then KILL).
stop_pid() {
  local file=$1 pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < 150; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

# pid_alive PIDFILE
pid_alive() {
  [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null
}

# service_status NAME PIDFILE [DETAIL]: prints whether the service runs.
service_status() {
  if pid_alive "$2"; then
    echo "$1: running (pid $(cat "$2"))${3:+ $3}"
  else
    echo "$1: not running"
    return 1
  fi
}

# service_main start|stop|status: runs the script's start, stop or status.
service_main() {
  case "${1:-}" in
    start) start ;;
    stop) stop ;;
    status) status ;;
    *)
      echo "usage: $0 start|stop|status" >&2
      exit 2
      ;;
  esac
}
