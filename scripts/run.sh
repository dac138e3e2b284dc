#!/usr/bin/env bash
# Builds ZENTO and runs it in the foreground from a working folder.
#   scripts/run.sh [HOST PORT]
# Working folder: $ZENTO_WORKDIR, default ./run in the repository. Without a
# Kafka cluster (KAFKA_CONNECT_BOOTSTRAP_SERVERS unset here and in the folder's
# zento.env) a local one-broker cluster runs beside the service: its data and
# settings stay in <working folder>/services/kafka, it is halted when the
# service ends and started again on the same data by the next run, so the
# topics of one run are there in the next. Remove the working folder to start
# afresh (registry, tokens and broker data together).
# The first run writes zento.env and the token files admin.tok and user.tok.
# ZENTO_RUN_BINARY names a service binary to run instead of building one
# (the set-up step is skipped then).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ $# -ne 0 ] && [ $# -ne 2 ]; then
  echo "usage: $0 [HOST PORT]" >&2
  exit 2
fi

if [ -n "${ZENTO_RUN_BINARY:-}" ]; then
  binary=$ZENTO_RUN_BINARY
else
  binary="$root/build/zento"
  "$here/setup.sh"
fi
[ -x "$binary" ] || { echo "run: $binary was not built" >&2; exit 1; }

workdir=${ZENTO_WORKDIR:-$root/run}
mkdir -p "$workdir"
workdir="$(cd "$workdir" && pwd)"
envfile="$workdir/zento.env"
marker="# KAFKA_CONNECT_BOOTSTRAP_SERVERS: local broker of scripts/run.sh"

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
  "$here/kafka.sh" halt >/dev/null 2>&1 || true
  trap '"$here/kafka.sh" halt >/dev/null 2>&1 || true' EXIT
  if [ -f "$ZENTO_SERVICES_DIR/kafka/server.properties" ]; then
    address=$("$here/kafka.sh" resume | tail -n 1)
    echo "run: local Kafka broker at $address, on its data in $ZENTO_SERVICES_DIR/kafka"
  else
    address=$("$here/kafka.sh" start | tail -n 1)
    echo "run: new local Kafka broker at $address, its data in $ZENTO_SERVICES_DIR/kafka"
  fi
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
trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM
status=0
while true; do
  wait "$child" && status=0 || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
