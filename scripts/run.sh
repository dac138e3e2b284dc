#!/usr/bin/env bash
# Builds ZENTO and runs it in the foreground from a working folder.
#   scripts/run.sh [HOST PORT]
# The service is built in build/ as scripts/lib/build.sh says, the build the
# test command's plain build is. A start that cannot serve (a set-up, build
# or local broker that fails, a taken port, a service that ends) ends this
# script with a status other than 0 and a line that says why; the service's
# own status is passed on.
# Working folder: $ZENTO_WORKDIR, default ./run in the repository. One run at
# a time serves a working folder: a second one refuses at once, before it
# touches anything, and names the running one (a lock on <working
# folder>/run.lock, held by this script and the service for their life, so a
# run killed even with SIGKILL leaves nothing that stops the next one).
# Without a Kafka cluster (KAFKA_CONNECT_BOOTSTRAP_SERVERS unset here and in
# the folder's zento.env) a local one-broker cluster runs beside the service:
# its data and settings stay in <working folder>/services/kafka, it is halted
# when the service ends and started again on the same data by the next run,
# so the topics of one run are there in the next. The service reaches its
# plain listener, and its TLS listener (with the broker's certificates) for
# requests with enabletls=1. Remove the working folder to start afresh
# (registry, tokens and broker data together).
# The first run writes zento.env (or adds the local broker's lines to one
# written beforehand) and the token files admin.tok and user.tok;
# every run puts the report font "Ubuntu-L.ttf" there when it is missing.
# ZENTO_RUN_BINARY names a service binary to run instead of building one
# (the set-up step is skipped then).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ $# -ne 0 ] && [ $# -ne 2 ]; then
  echo "usage: $0 [HOST PORT]" >&2
  exit 2
fi

workdir=${ZENTO_WORKDIR:-$root/run}
mkdir -p "$workdir"
workdir="$(cd "$workdir" && pwd)"
lockfile="$workdir/run.lock"

# The lock goes with descriptor 9 to the service, which keeps it while it
# runs (also when this script is killed); the broker must not get it.
exec 9>>"$lockfile"
if ! flock -n 9; then
  pid=$(head -n 1 "$lockfile" 2>/dev/null || true)
  where="not listening yet"
  # zento.txt tells the running service's address once it was written after
  # that run took the lock.
  if [ -s "$workdir/zento.txt" ] && [ "$workdir/zento.txt" -nt "$lockfile" ]; then
    IFS=, read -r host port <"$workdir/zento.txt" || true
    where="at http://$host:$port"
  fi
  echo "run: $workdir is served by another run (pid ${pid:-unknown}, $where); stop it first, or give this run another ZENTO_WORKDIR" >&2
  exit 1
fi
echo $$ >"$lockfile"

envfile="$workdir/zento.env"
marker="# KAFKA_CONNECT_BOOTSTRAP_SERVERS: local broker of scripts/run.sh"

# A listen port that another program holds ends the service's start; it is
# refused here at once, before the set-up and the build, before anything
# else starts (the local broker) or changes (zento.txt). Only where the
# service would insist on the port: a host and a port given here, no
# ZENTO_IP or ZENTO_PORT to override them, a host other than "localhost"
# and "*" (which take a free port). The probe listens as the
# service's own check does, on every interface. These rules mirror the
# service's (src/zento/startup/listenaddr.cpp: ChooseListenAddress,
# ListenRefusal): a change to one is a change to both.
listen_port_taken() {
  python3 - "$1" <<'PY'
import socket, sys
port = int(sys.argv[1])
try:
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    where = ("::", port)
except OSError:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    where = ("0.0.0.0", port)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(where)
    s.listen(1)
except OSError:
    sys.exit(0)
sys.exit(1)
PY
}
# Where python3 is not installed yet, the check comes once the set-up has
# installed it.
port_checked=0
check_listen_port() {
  command -v python3 >/dev/null || return 0
  port_checked=1
  if [ $# -eq 2 ] && [ -n "$1" ] && [ "$1" != localhost ] && [ "$1" != "*" ] &&
    [[ $2 =~ ^[0-9]{1,5}$ ]] && [ "$2" -le 65535 ] &&
    [ -z "${ZENTO_IP:-}" ] && [ -z "${ZENTO_PORT:-}" ] &&
    ! grep -Eqs '^[[:space:]]*(export[[:space:]]+)?ZENTO_(IP|PORT)=[^[:space:]#]' "$envfile" &&
    listen_port_taken "$2"; then
    echo "run: listen tcp $1:$2: the port is taken (another program listens on it); choose another port" >&2
    exit 1
  fi
}
check_listen_port "$@"

if [ -n "${ZENTO_RUN_BINARY:-}" ]; then
  binary=$ZENTO_RUN_BINARY
else
  # The set-up without its build of every target: the service alone is
  # built here, as the test command's plain build builds it (lib/build.sh).
  "$here/setup.sh" --no-build || { echo "run: the set-up failed (above); nothing was started" >&2; exit 1; }
  [ $port_checked -eq 1 ] || check_listen_port "$@"
  . "$here/lib/build.sh"
  if ! configure_run_build || ! ninja -C "$run_build_dir" "${run_build_targets[@]}"; then
    echo "run: the build of the service in $run_build_dir failed (above); nothing was started" >&2
    exit 1
  fi
  binary="$run_build_dir/zento"
fi
[ -x "$binary" ] || { echo "run: $binary was not built" >&2; exit 1; }

# The local broker is used when no cluster is named, or when an earlier run
# wrote the folder's zento.env for it (its ports may change between starts).
embedded=0
if [ -z "${KAFKA_CONNECT_BOOTSTRAP_SERVERS:-}" ]; then
  if [ ! -s "$envfile" ] || grep -qxF "$marker" "$envfile" ||
    ! grep -Eq '^[[:space:]]*(export[[:space:]]+)?KAFKA_CONNECT_BOOTSTRAP_SERVERS=[^[:space:]#]' "$envfile"; then
    embedded=1
  fi
fi

if [ $embedded -eq 1 ]; then
  # Always the working folder's own: a ZENTO_SERVICES_DIR of the test
  # services in the environment must not be the one halted here.
  export ZENTO_SERVICES_DIR="$workdir/services"
  # A broker left running by a run that was killed.
  "$here/kafka.sh" halt >/dev/null 2>&1 9>&- || true
  trap '"$here/kafka.sh" halt >/dev/null 2>&1 9>&- || true' EXIT
  if [ -f "$ZENTO_SERVICES_DIR/kafka/server.properties" ]; then
    how=resume note="on its data in $ZENTO_SERVICES_DIR/kafka"
  else
    how=start note="its data in $ZENTO_SERVICES_DIR/kafka"
  fi
  if ! address=$("$here/kafka.sh" "$how" 9>&- | tail -n 1) || [ -z "$address" ]; then
    echo "run: the local Kafka broker did not start (above; its log: $ZENTO_SERVICES_DIR/kafka/broker.log); the service was not started" >&2
    exit 1
  fi
  tls_address=$(sed -n 's/^export ZENTO_TEST_KAFKA_SSL=//p' "$ZENTO_SERVICES_DIR/env")
  echo "run: local Kafka broker at $address (TLS $tls_address), $note"
  # Both listeners: the plain configuration reaches the broker through the
  # first, the TLS one (enabletls=1) through the second; each learns the
  # broker's address of its own listener from the one that answers it.
  export KAFKA_CONNECT_BOOTSTRAP_SERVERS=$address,$tls_address ONPREM=1
fi

# The local broker's settings in zento.env (the process environment wins for
# the first two). The TLS files are the broker's own certificates, relative to
# the working folder, for the routes' enabletls=1; with them the service would
# speak HTTPS, hence USEHTTP. Start-up moves the file settings into the vault
# and leaves asterisks in zento.env: a line that is there stays as it is.
local_settings() {
  printf '%s\n' "KAFKA_CONNECT_BOOTSTRAP_SERVERS=$KAFKA_CONNECT_BOOTSTRAP_SERVERS" ONPREM=1 \
    SSL_CLIENT_CERT_FILE=services/kafka/certs/client.pem \
    SSL_CLIENT_KEY_FILE=services/kafka/certs/client.key \
    SSL_SERVER_CERT_FILE=services/kafka/certs/ca.pem USEHTTP=1
}
if [ ! -e "$envfile" ]; then
  (
    umask 077
    if [ $embedded -eq 1 ]; then
      { echo "$marker"; local_settings; } >"$envfile"
    else
      printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\n' "$KAFKA_CONNECT_BOOTSTRAP_SERVERS" >"$envfile"
    fi
  )
elif [ $embedded -eq 1 ]; then
  # A zento.env written before the first run (with other settings, and no
  # cluster) gets the local broker's lines as well.
  grep -qxF "$marker" "$envfile" || echo "$marker" >>"$envfile"
  sed -i "s|^KAFKA_CONNECT_BOOTSTRAP_SERVERS=.*|KAFKA_CONNECT_BOOTSTRAP_SERVERS=$KAFKA_CONNECT_BOOTSTRAP_SERVERS|" "$envfile"
  # A folder of an earlier version of this script lacks the TLS lines.
  while IFS= read -r line; do
    grep -q "^${line%%=*}=" "$envfile" || echo "$line" >>"$envfile"
  done < <(local_settings)
fi

# The report font of "/streamcluster": a packaged TrueType font under the
# name the reports read, unless one is there.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ ! -e "$workdir/Ubuntu-L.ttf" ] && [ -f "$font" ]; then
  install -m 644 "$font" "$workdir/Ubuntu-L.ttf"
fi

# The tokens of a first run, made here as "zento maketokens" makes them (60
# characters of letters, digits and "-"): started with that argument, the
# service would name "maketokens" as its program in "/areyoubusy".
for token in admin.tok user.tok; do
  if [ ! -s "$workdir/$token" ]; then
    (umask 077 && head -c 60 < <(LC_ALL=C tr -dc 'A-Za-z0-9-' </dev/urandom) >"$workdir/$token")
    echo "run: new token in $workdir/$token"
  fi
done

cd "$workdir"
if [ $embedded -eq 0 ]; then
  exec "$binary" "$@"
fi

# Kept as a child so that the broker is halted when the service ends.
"$binary" "$@" &
child=$!
echo "$child" >"$lockfile"
trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM
status=0
while true; do
  wait "$child" && status=0 || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
