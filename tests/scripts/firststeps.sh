#!/usr/bin/env bash
# The README's first steps, as written, against scripts/run.sh and its local
# broker; then the service and its broker stopped and started again, with the
# broker's old port taken meanwhile and quiet as the README shows
# (ZENTODEBUG=0): the topics of the first run are there and take messages, a
# route with enabletls=1 still reaches the broker, and no INFO line of a
# request is logged.
#   tests/scripts/firststeps.sh ZENTO_BINARY
set -euo pipefail
binary=$1
. "$(dirname "${BASH_SOURCE[0]}")/runservice.sh"
skip_unless "java and the Kafka jars" have_kafka

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-firststeps.XXXXXX")
runner=
holder=
trap 'end_test "$work" "${ZENTO_KEEP_FIRSTSTEPS:-}"' EXIT

port=$(free_port)
zento="http://127.0.0.1:$port"

# start_run: scripts/run.sh with the binary under test, in $work/run; waits
# until the service answers.
start_run() {
  rm -f "$work/run/zento.txt"
  start_service "$binary" "$work/run" "$port" "$work/run.log"
  runner=$!
  wait_serving "$runner" "$work/run" "$port" && return 0
  echo "FAIL: scripts/run.sh did not serve; its output:"
  grep -v 'INFO \[EnvFileVariable' "$work/run.log" | tail -n 30
  exit 1
}

start_run
if ! python3 "$root/tests/scripts/readme_session.py" "$root/README.md" "First steps" "$work"; then
  grep -v 'INFO \[' "$work/run.log" | tail -n 30
  exit 1
fi

# Stopped (the broker halted with it) and started again on the same folder,
# while another program holds the broker's old port.
stop_run
old_port=$(sed -n 's|^listeners=PLAINTEXT://127.0.0.1:\([0-9]*\),.*|\1|p' "$work/run/services/kafka/server.properties")
hold_port "$old_port"
first_run=$(wc -l <"$work/run.log")
ZENTODEBUG=0 start_run
if grep -q "^KAFKA_CONNECT_BOOTSTRAP_SERVERS=127.0.0.1:$old_port," "$work/run/zento.env"; then
  echo "FAIL: the broker was to move off its taken port $old_port"
  exit 1
fi
admin=$(cat "$work/run/admin.tok")
user=$(cat "$work/run/user.tok")
topics=$(curl -s "$zento/listtopics?zentotoken=$admin")
for t in sensors sensors-avg sensors-alerts; do
  if ! grep -q "\"$t\":" <<<"$topics"; then
    echo "FAIL: topic $t is gone after the restart: $topics"
    exit 1
  fi
done
company="companyname=Acme&contactname=Ann&contactemail=ann@example.com&description=demo&location=lab"
producer=$(curl -s "$zento/createtopics?zentotoken=$admin&topic=sensors&numpartitions=1&replicationfactor=1&$company" |
  sed -n 's/.*"ProducerId":"\([^"]*\)".*/\1/p')
answer=$(curl -s "$zento/producetotopic?zentotoken=$user&topic=sensors&producerid=$producer&topicid=1&externalprediction=23.5")
read=$(curl -s "$zento/consumefromtopic?zentotoken=$user&topic=sensors&companyname=Acme&rollbackoffsets=5")
if [ -n "$answer" ] || ! grep -q '"hyperprediction":"23.5"' <<<"$read" || ! grep -q '"hyperprediction":"20.5"' <<<"$read"; then
  echo "FAIL: after the restart the topic does not take and keep messages"
  echo "produce answer: $answer"
  echo "read: $read"
  exit 1
fi
# The TLS file settings, in the vault since the first start (zento.env shows
# asterisks), reach the broker's TLS listener on its new port.
joined=$(curl -s "$zento/createjointopicstreams?zentotoken=$admin&topicname=sensors-join&topicstojoin=sensors,sensors-avg&numpartitions=1&replicationfactor=1&$company")
if ! grep -q '^SSL_CLIENT_CERT_FILE=\*' "$work/run/zento.env" || [[ $joined != '{"Topic":"sensors-join",'* ]]; then
  echo "FAIL: after the restart a route with enabletls=1 does not reach the broker: $joined"
  cat "$work/run/zento.env"
  exit 1
fi
# The first run logged its sends; the quiet one logs none, and still says
# that it is up. grep reads the lines through a substitution, not a pipe:
# under pipefail a grep -q that stops at its match fails the pipe whenever
# head or tail is still writing.
sends='INFO \[producetotopic Successful Attempt'
if ! grep -q "$sends" <(head -n "$first_run" "$work/run.log"); then
  echo "FAIL: the first run logged no sends (its log: lines 1-$first_run of $(wc -l <"$work/run.log"))"
  grep -n 'producetotopic\|HTTP non-secure\|ZENTODEBUG' "$work/run.log" | cut -c1-200 | head -n 20
  exit 1
fi
if grep -q "$sends" <(tail -n +"$((first_run + 1))" "$work/run.log"); then
  echo "FAIL: with ZENTODEBUG=0 the service still logs its requests' INFO lines"
  exit 1
fi
grep -q "HTTP non-secure connection is used" <(tail -n +"$((first_run + 1))" "$work/run.log") ||
  { echo "FAIL: with ZENTODEBUG=0 the service does not say that it is up"; exit 1; }
echo "first steps ran as written; the topics outlived a quiet restart"
