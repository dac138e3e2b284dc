#!/usr/bin/env bash
# SMTP listener for the tests on 127.0.0.1 (scripts/smtp_server.py, aiosmtpd
# from Debian): a plain port, a STARTTLS port and an implicit-TLS port.
#   scripts/smtp.sh start   free ports, fresh CA and maildir; appends the
#                           ZENTO_TEST_SMTP_* variables to $ZENTO_SERVICES_DIR/env
#   scripts/smtp.sh stop
#   scripts/smtp.sh halt     ends it and keeps its folder (an outage: connections
#                            are refused)
#   scripts/smtp.sh resume   starts a halted listener again on the same ports
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib/certs.sh"

SERVICES=$(services_dir)
SDIR="$SERVICES/smtp"
PIDFILE="$SDIR/smtp.pid"
SMTP_USER=zento-mail
# Debian's interpreter: that is where python3-aiosmtpd is installed.
PYTHON=/usr/bin/python3

# launch: starts the listener with the ports and password of $SDIR/listen.
launch() {
  local listen i
  mapfile -t listen <"$SDIR/listen"
  rm -f "$SDIR/ready"
  ZENTO_SMTP_PASSWORD=${listen[3]} nohup "$PYTHON" "$here/smtp_server.py" \
    --host 127.0.0.1 --plain "${listen[0]}" --starttls "${listen[1]}" --tls "${listen[2]}" \
    --cert "$SDIR/certs/server.pem" --key "$SDIR/certs/server.key" \
    --maildir "$SDIR/maildir" --user "$SMTP_USER" --ready-file "$SDIR/ready" \
    >>"$SDIR/smtp.log" 2>&1 </dev/null &
  echo $! >"$PIDFILE"
  for ((i = 0; i < 100; i++)); do
    [ -f "$SDIR/ready" ] && break
    pid_alive "$PIDFILE" || break
    sleep 0.1
  done
  if [ ! -f "$SDIR/ready" ]; then
    echo "smtp: listener did not start:" >&2
    cat "$SDIR/smtp.log" >&2
    stop_pid "$PIDFILE"
    return 1
  fi
}

start() {
  if pid_alive "$PIDFILE"; then
    echo "smtp: already running (pid $(cat "$PIDFILE"))" >&2
    return 1
  fi
  rm -rf "$SDIR"
  mkdir -p "$SDIR/certs" "$SDIR/maildir"
  make_test_ca "$SDIR/certs"
  make_test_cert "$SDIR/certs" server localhost server

  local ports password
  mapfile -t ports < <(free_ports 3)
  password=$(random_secret)
  # What resume needs to listen again as before (the password: owner only).
  (umask 077 && printf '%s\n' "${ports[@]}" "$password" >"$SDIR/listen")
  launch || return 1

  set_service_env "$SERVICES" <<EOV
export ZENTO_TEST_SMTP_HOST=127.0.0.1
export ZENTO_TEST_SMTP_PORT=${ports[0]}
export ZENTO_TEST_SMTP_STARTTLS_PORT=${ports[1]}
export ZENTO_TEST_SMTP_TLS_PORT=${ports[2]}
export ZENTO_TEST_SMTP_CA=$SDIR/certs/ca.pem
export ZENTO_TEST_SMTP_USER=$SMTP_USER
export ZENTO_TEST_SMTP_PASSWORD=$password
export ZENTO_TEST_SMTP_MAILDIR=$SDIR/maildir
EOV
  echo "127.0.0.1:${ports[0]} (STARTTLS ${ports[1]}, TLS ${ports[2]})"
}

stop() {
  stop_pid "$PIDFILE"
  rm -rf "$SDIR"
}

halt() {
  stop_pid "$PIDFILE"
}

resume() {
  if pid_alive "$PIDFILE"; then
    echo "smtp: already running (pid $(cat "$PIDFILE"))" >&2
    return 1
  fi
  [ -f "$SDIR/listen" ] || { echo "smtp: nothing halted in $SDIR" >&2; return 1; }
  launch
  echo "127.0.0.1:$(head -n 1 "$SDIR/listen")"
}

status() {
  service_status smtp "$PIDFILE"
}

case "${1:-}" in
  halt) halt ;;
  resume) resume ;;
  *) service_main "$@" ;;
esac
