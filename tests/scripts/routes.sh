#!/usr/bin/env bash
# docs/routes.md's examples, as written and in the document's order, against
# scripts/run.sh and its local broker, with the tests' stand-ins of the
# sibling services: the section "Before the service starts" runs first (it
# starts the stand-ins), then the service starts, then "The session" and every
# later section run in one shell.
#   tests/scripts/routes.sh ZENTO_BINARY STANDINS_BINARY
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
binary=$1
standins=$2
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
. "$root/tests/scripts/runservice.sh"
work=$(mktemp -d /tmp/zento-routes.XXXXXX)
cleanup() {
  stop_run
  if [ -s "$work/run/standins/pid" ]; then kill "$(cat "$work/run/standins/pid")" 2>/dev/null || true; fi
  stop_broker
  [ -n "${ZENTO_KEEP_ROUTES:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The document runs its commands in the repository folder, where the
# stand-ins program lies in the build folder.
mkdir -p "$work/build/tests/zento/startup"
ln -s "$standins" "$work/build/tests/zento/startup/zento_standins"

doc="$root/docs/routes.md"
session=(python3 "$root/tests/scripts/readme_session.py")
if ! "${session[@]}" "$doc" "Before the service starts" "$work"; then
  cat "$work/run/standins/standins.log" 2>/dev/null || true
  exit 1
fi
start_run
if ! "${session[@]}" "$doc" "The session" "$work" --to-end --timeout 600; then
  grep -v 'INFO \[' "$work/run.log" | tail -n 40
  exit 1
fi
echo "every example of docs/routes.md ran as written"
