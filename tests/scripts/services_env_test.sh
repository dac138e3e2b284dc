#!/usr/bin/env bash
# The services' env file: a service started again replaces its own lines
# instead of adding them a second time, keeps the other services' lines, and
# services that start side by side do not lose each other's lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/scripts/lib/certs.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
expect() {
  local name=$1 want=$2 got
  got=$(cat "$dir/env")
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s\n--- got\n%s\n--- want\n%s\n' "$name" "$got" "$want"
    failed=1
  fi
}

printf 'export ZENTO_TEST_KAFKA=127.0.0.1:1\nexport ZENTO_TEST_KAFKA_SASL=127.0.0.1:2\n' | set_service_env "$dir"
printf 'export ZENTO_TEST_KAFKA2=127.0.0.1:3\n' | set_service_env "$dir"
printf 'export ZENTO_TEST_KAFKA=127.0.0.1:4\nexport ZENTO_TEST_KAFKA_SASL=127.0.0.1:5\n' | set_service_env "$dir"
expect "a restart replaces its lines, a name's prefix is another name" \
  "export ZENTO_TEST_KAFKA2=127.0.0.1:3
export ZENTO_TEST_KAFKA=127.0.0.1:4
export ZENTO_TEST_KAFKA_SASL=127.0.0.1:5"
mode=$(stat -c %a "$dir/env")
[ "$mode" = 600 ] || { echo "FAIL: env file mode $mode, not 600"; failed=1; }

rm -f "$dir/env"
for i in $(seq 1 8); do
  printf 'export ZENTO_TEST_S%s=%s\n' "$i" "$i" | set_service_env "$dir" &
done
wait
count=$(grep -c '^export ZENTO_TEST_S' "$dir/env")
[ "$count" = 8 ] || { echo "FAIL: side by side starts left $count of 8 lines"; failed=1; }
exit $failed
