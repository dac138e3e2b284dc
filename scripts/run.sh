#!/usr/bin/env bash
# Builds ZENTO and runs it in the foreground from a working folder.
#   scripts/run.sh [HOST PORT]
# Working folder: $ZENTO_WORKDIR, default ./run in the repository. Without a
# Kafka cluster (KAFKA_CONNECT_BOOTSTRAP_SERVERS unset here and in the folder's
# zento.env) a local broker is started (state in $ZENTO_SERVICES_DIR, default
# <working folder>/services) and stopped again when the service ends.
# The first run writes zento.env and the token files admin.tok and user.tok.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
binary="$root/build/zento"

if [ $# -ne 0 ] && [ $# -ne 2 ]; then
  echo "usage: $0 [HOST PORT]" >&2
  exit 2
fi

"$here/setup.sh"
[ -x "$binary" ] || { echo "run: $binary was not built" >&2; exit 1; }

workdir=${ZENTO_WORKDIR:-$root/run}
mkdir -p "$workdir"
workdir="$(cd "$workdir" && pwd)"
envfile="$workdir/zento.env"
marker="# KAFKA_CONNECT_BOOTSTRAP_SERVERS: local broker of scripts/run.sh"

# The local broker is used when no cluster is named, or when an earlier run
# wrote the folder's zento.env for it (its ports change with every start).
embedded=0
if [ -z "${KAFKA_CONNECT_BOOTSTRAP_SERVERS:-}" ]; then
  if [ ! -s "$envfile" ] || grep -qxF "$marker" "$envfile" ||
    ! grep -Eq '^[[:space:]]*(export[[:space:]]+)?KAFKA_CONNECT_BOOTSTRAP_SERVERS=[^[:space:]#]' "$envfile"; then
    embedded=1
  fi
fi

if [ $embedded -eq 1 ]; then
  export ZENTO_SERVICES_DIR=${ZENTO_SERVICES_DIR:-$workdir/services}
  "$here/kafka.sh" stop >/dev/null 2>&1 || true
  trap '"$here/kafka.sh" stop >/dev/null 2>&1 || true' EXIT
  address=$("$here/kafka.sh" start | tail -n 1)
  echo "run: local Kafka broker at $address"
  # The process environment wins over zento.env.
  export KAFKA_CONNECT_BOOTSTRAP_SERVERS=$address ONPREM=1
fi

if [ ! -e "$envfile" ]; then
  (
    umask 077
    if [ $embedded -eq 1 ]; then
      printf '%s\nKAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\nONPREM=1\n' "$marker" "$KAFKA_CONNECT_BOOTSTRAP_SERVERS" >"$envfile"
    else
      printf 'KAFKA_CONNECT_BOOTSTRAP_SERVERS=%s\n' "$KAFKA_CONNECT_BOOTSTRAP_SERVERS" >"$envfile"
    fi
  )
elif [ $embedded -eq 1 ] && grep -qxF "$marker" "$envfile"; then
  sed -i "s|^KAFKA_CONNECT_BOOTSTRAP_SERVERS=.*|KAFKA_CONNECT_BOOTSTRAP_SERVERS=$KAFKA_CONNECT_BOOTSTRAP_SERVERS|" "$envfile"
fi

# "maketokens" takes no address; the address then goes through the
# environment, which the service asks first.
args=("$@")
if [ ! -s "$workdir/admin.tok" ]; then
  if [ $# -eq 2 ]; then export ZENTO_IP=$1 ZENTO_PORT=$2; fi
  args=(maketokens)
fi

cd "$workdir"
if [ $embedded -eq 0 ]; then
  exec "$binary" "${args[@]}"
fi

# Kept as a child so that the broker is stopped when the service ends.
"$binary" "${args[@]}" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM
status=0
while true; do
  wait "$child" && status=0 || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
