#!/usr/bin/env bash
# A MariaDB server deletes every "#sql*" file in its temporary folder when it
# starts. A session of one server holds a temporary table (its files live in
# that folder) while a second server starts through scripts/mariadb.sh with
# another services folder: the session still reads and drops its table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

if ! command -v mariadbd >/dev/null; then
  echo "needs mariadb-server (scripts/setup.sh)"
  [ "${ZENTO_REQUIRE_SERVICES:-}" = 1 ] && exit 1
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-mariadb-tmpdir.XXXXXX")
session=
cleanup() {
  [ -z "$session" ] || kill "$session" 2>/dev/null || true
  exec 3>&- || true
  for s in first second; do
    ZENTO_SERVICES_DIR="$work/$s" "$root/scripts/mariadb.sh" stop >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

for s in first second; do mkdir -p "$work/$s"; done
if ! ZENTO_SERVICES_DIR="$work/first" "$root/scripts/mariadb.sh" start >"$work/first.log" 2>&1; then
  echo "FAIL: the first server did not start"
  cat "$work/first.log"
  exit 1
fi
# shellcheck disable=SC1091
. "$work/first/env"

# One session that stays open: its statements come through a pipe, one batch
# before the second server starts and one after.
mkfifo "$work/in"
mariadb --no-defaults -h 127.0.0.1 -P "$ZENTO_TEST_MYSQL_PORT" -u "$ZENTO_TEST_MYSQL_USER" \
  -p"$ZENTO_TEST_MYSQL_PASSWORD" -N -B --unbuffered "$ZENTO_TEST_MYSQL_DB" <"$work/in" >"$work/out" 2>&1 &
session=$!
exec 3>"$work/in"
# An Aria table: its files are "#sql-temptable-*" in the server's temporary folder.
cat >&3 <<'SQL'
CREATE TEMPORARY TABLE held (n INT PRIMARY KEY, pad VARCHAR(200)) ENGINE=Aria;
INSERT INTO held SELECT seq, REPEAT('x', 200) FROM seq_1_to_2000;
SELECT 'created';
SQL
for ((i = 0; i < 300; i++)); do
  grep -qx created "$work/out" && break
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx created "$work/out"; then
  echo "FAIL: the session did not make its temporary table:"
  cat "$work/out"
  exit 1
fi

# Without the pipe's end: the server would hold it open.
if ! ZENTO_SERVICES_DIR="$work/second" "$root/scripts/mariadb.sh" start >"$work/second.log" 2>&1 3>&-; then
  echo "FAIL: the second server did not start"
  cat "$work/second.log"
  exit 1
fi

cat >&3 <<'SQL'
UPDATE held SET pad = 'y' WHERE n % 2 = 0;
SELECT COUNT(*) FROM held WHERE pad = 'y';
DROP TEMPORARY TABLE held;
SELECT 'dropped';
SQL
exec 3>&-
rc=0
wait "$session" || rc=$?
session=
if [ $rc -ne 0 ] || [ "$(tail -n 3 "$work/out")" != "$(printf 'created\n1000\ndropped')" ]; then
  echo "FAIL: the session lost its temporary table when another server started (status $rc):"
  cat "$work/out"
  exit 1
fi
echo "the temporary table outlived the start of another server"
