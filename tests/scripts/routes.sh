#!/usr/bin/env bash
# docs/routes.md's examples, as written and in the document's order, against
# scripts/run.sh and its local broker, with the tests' stand-ins of the
# sibling services: the section "Before the service starts" runs first (it
# starts the stand-ins), then the service starts, then "The session" and every
# later section run in one shell. The service's log is watched as they run:
# an example (a console block) that logs an ERROR line while none of its
# lines, commands or what they print, holds "ERROR" fails the test (see
# readme_session.py).
#   tests/scripts/routes.sh ZENTO_BINARY STANDINS_BINARY
set -euo pipefail
binary=$1
standins=$2
. "$(dirname "${BASH_SOURCE[0]}")/runservice.sh"
skip_unless "java and the Kafka jars" have_kafka

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-routes.XXXXXX")
runner=
cleanup() {
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    kill -TERM "$runner"
    wait "$runner" || true
  fi
  if [ -s "$work/run/standins/pid" ]; then kill "$(cat "$work/run/standins/pid")" 2>/dev/null || true; fi
  stop_broker "$work/run"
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
port=$(free_port)
start_service "$binary" "$work/run" "$port" "$work/run.log"
runner=$!
if ! wait_serving "$runner" "$work/run" "$port"; then
  echo "FAIL: scripts/run.sh did not serve; its output:"
  grep -v 'INFO \[EnvFileVariable' "$work/run.log" | tail -n 30
  exit 1
fi
# The session's own limit stays under ctest's 600 s, so that a session that
# runs long is named by its example, not just killed.
if ! "${session[@]}" "$doc" "The session" "$work" --to-end --timeout 480 --log "$work/run.log"; then
  grep -v 'INFO \[' "$work/run.log" | tail -n 40
  exit 1
fi
# The examples ran in the repository folder ($work here) and keep what they
# write in the working folder run/: nothing is left beside it but the
# session's own files (out.N, rc.N, at.N: readme_session.py).
left=$(cd "$work" && ls -A | grep -vxE 'run|build|run\.log|(out|rc|at)\.[0-9]+' || true)
if [ -n "$left" ]; then
  echo "FAIL: the examples left files in the repository folder: $left"
  exit 1
fi
echo "every example of docs/routes.md ran as written"
