#!/usr/bin/env bash
# MariaDB server for the tests on 127.0.0.1 (Debian's mariadb-server), with a
# throw-away data folder, a test database and a user with a password who may
# also create and drop databases named after it (zento_test_...), so tests
# can each work in a database of their own. All its state (data, temporary
# folder, socket, pid file, logs) lives in $ZENTO_SERVICES_DIR/mariadb: a
# server deletes every "#sql*" file in its temporary folder when it starts,
# so a shared one would lose the temporary tables of the others.
#   scripts/mariadb.sh start   appends the ZENTO_TEST_MYSQL_* variables to
#                              $ZENTO_SERVICES_DIR/env
#   scripts/mariadb.sh stop    ends it and removes its folder
#   scripts/mariadb.sh halt    ends it and keeps its folder (an outage)
#   scripts/mariadb.sh resume  starts a halted server again on the same port
#                              and data, waits until it answers
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib/certs.sh"

SERVICES=$(services_dir)
MDIR="$SERVICES/mariadb"
PIDFILE="$MDIR/mariadbd.pid"
SOCKET="$MDIR/mariadb.sock"
DB_NAME=zento_test
DB_USER=zento_test

user_opt=()
[ "$(id -u)" -ne 0 ] || user_opt=(--user=root)

# launch PORT: starts the server on the data folder and waits until it answers.
launch() {
  local port=$1 i
  echo "$port" >"$MDIR/port"
  mkdir -p "$MDIR/tmp"
  nohup mariadbd --no-defaults "${user_opt[@]}" --datadir="$MDIR/data" --tmpdir="$MDIR/tmp" \
    --bind-address=127.0.0.1 --port="$port" --socket="$SOCKET" \
    --pid-file="$MDIR/mariadbd.pid.server" --log-error="$MDIR/error.log" \
    --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=2 --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_unicode_ci >"$MDIR/stdout.log" 2>&1 </dev/null &
  echo $! >"$PIDFILE"
  for ((i = 0; i < 300; i++)); do
    mariadb-admin --no-defaults --socket="$SOCKET" -u root ping >/dev/null 2>&1 && break
    pid_alive "$PIDFILE" || break
    sleep 0.1
  done
  if ! mariadb-admin --no-defaults --socket="$SOCKET" -u root ping >/dev/null 2>&1; then
    echo "mariadb: server did not start:" >&2
    tail -n 30 "$MDIR/error.log" >&2 || true
    stop_pid "$PIDFILE"
    return 1
  fi
}

start() {
  if pid_alive "$PIDFILE"; then
    echo "mariadb: already running (pid $(cat "$PIDFILE"))" >&2
    return 1
  fi
  rm -rf "$MDIR"
  mkdir -p "$MDIR/data" "$MDIR/tmp"
  mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$MDIR/data" --tmpdir="$MDIR/tmp" \
    --auth-root-authentication-method=socket --skip-test-db \
    >"$MDIR/install.log" 2>&1 || {
    echo "mariadb: mariadb-install-db failed:" >&2
    cat "$MDIR/install.log" >&2
    return 1
  }

  local port password
  port=$(free_ports 1)
  password=$(random_secret)
  launch "$port" || return 1

  mariadb --no-defaults --socket="$SOCKET" -u root <<SQL
CREATE DATABASE \`$DB_NAME\` CHARACTER SET utf8mb4;
CREATE USER '$DB_USER'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`$DB_NAME\`.* TO '$DB_USER'@'%';
GRANT ALL PRIVILEGES ON \`${DB_NAME//_/\\_}\\_%\`.* TO '$DB_USER'@'%';
SQL
  mariadb --no-defaults -h 127.0.0.1 -P "$port" -u "$DB_USER" -p"$password" "$DB_NAME" \
    -e 'SELECT 1' >/dev/null

  set_service_env "$SERVICES" <<EOV
export ZENTO_TEST_MYSQL_HOST=127.0.0.1
export ZENTO_TEST_MYSQL_PORT=$port
export ZENTO_TEST_MYSQL_USER=$DB_USER
export ZENTO_TEST_MYSQL_PASSWORD=$password
export ZENTO_TEST_MYSQL_DB=$DB_NAME
export ZENTO_TEST_MYSQL_SOCKET=$SOCKET
EOV
  echo "127.0.0.1:$port"
}

stop() {
  stop_pid "$PIDFILE"
  rm -rf "$MDIR"
}

halt() {
  stop_pid "$PIDFILE"
}

resume() {
  if pid_alive "$PIDFILE"; then
    echo "mariadb: already running (pid $(cat "$PIDFILE"))" >&2
    return 1
  fi
  [ -f "$MDIR/port" ] || { echo "mariadb: nothing halted in $MDIR" >&2; return 1; }
  launch "$(cat "$MDIR/port")"
  echo "127.0.0.1:$(cat "$MDIR/port")"
}

status() {
  service_status mariadb "$PIDFILE"
}

case "${1:-}" in
  halt) halt ;;
  resume) resume ;;
  *) service_main "$@" ;;
esac
