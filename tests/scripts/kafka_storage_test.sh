#!/usr/bin/env bash
# The broker's storage is formatted for any random cluster id, also one that
# begins with "-" (one id in 64 does).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/scripts/lib/kafka_jars.sh"

kafka_jars_or_skip

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
for id in -TysEkRXkeOU_a1HPdSiww AysEkRXkeOU_a1HPdSi-w; do
  rm -rf "$dir/data"
  cat >"$dir/server.properties" <<CONF
process.roles=broker,controller
node.id=1
controller.quorum.voters=1@127.0.0.1:1
controller.listener.names=CONTROLLER
listeners=PLAINTEXT://127.0.0.1:2,CONTROLLER://127.0.0.1:1
log.dirs=$dir/data
CONF
  if ! format_kafka_storage "$dir/server.properties" "$id" user secret >"$dir/format.log" 2>&1; then
    echo "FAIL: cluster id $id: formatting failed"
    grep -v '^\s*at ' "$dir/format.log" | tail -n 5
    failed=1
  elif ! grep -qx -- "cluster.id=$id" "$dir/data/meta.properties"; then
    echo "FAIL: cluster id $id not in meta.properties"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "kafka storage: passed"
exit $failed
