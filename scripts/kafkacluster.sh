#!/usr/bin/env bash
# A second, independent Kafka cluster on 127.0.0.1: three brokers in KRaft
# (each broker and controller in one process), plaintext only, small heaps.
# Replication copies between the broker of scripts/kafka.sh and this one; its
# log and exception topics keep replication factor 3, hence three brokers.
#   scripts/kafkacluster.sh start    fresh data, free ports, waits until all
#                                    three answer, prints the first address,
#                                    appends ZENTO_TEST_KAFKA2* to
#                                    $ZENTO_SERVICES_DIR/env
#   scripts/kafkacluster.sh stop     ends the brokers and removes the folder
#   scripts/kafkacluster.sh halt     ends the brokers and keeps the folder (an outage)
#   scripts/kafkacluster.sh resume   starts halted brokers again on the same
#                                    ports and data, waits until all three
#                                    answer, prints the first address
#   scripts/kafkacluster.sh status
# State (data, settings, logs, pid files, Java's temporary folders) lives in
# $ZENTO_SERVICES_DIR/kafkacluster (see scripts/lib/certs.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib/certs.sh"
. "$here/lib/kafka_jars.sh"

SERVICES=$(services_dir)
KDIR="$SERVICES/kafkacluster"
NODES=(1 2 3)
HEAP=${ZENTO_KAFKA2_HEAP:-256m}

pidfile() { echo "$KDIR/node$1/broker.pid"; }

write_node_config() {
  local node=$1 p_broker=$2 voters=$3 p_ctl=$4 dir="$KDIR/node$1"
  cat >"$dir/server.properties" <<EOF
process.roles=broker,controller
node.id=$node
controller.quorum.voters=$voters
controller.listener.names=CONTROLLER
listeners=PLAINTEXT://127.0.0.1:$p_broker,CONTROLLER://127.0.0.1:$p_ctl
advertised.listeners=PLAINTEXT://127.0.0.1:$p_broker
listener.security.protocol.map=PLAINTEXT:PLAINTEXT,CONTROLLER:PLAINTEXT
inter.broker.listener.name=PLAINTEXT
log.dirs=$dir/data
num.partitions=1
auto.create.topics.enable=false
group.initial.rebalance.delay.ms=0
offsets.topic.replication.factor=3
offsets.topic.num.partitions=4
transaction.state.log.replication.factor=3
transaction.state.log.min.isr=1
share.coordinator.state.topic.replication.factor=3
share.coordinator.state.topic.min.isr=1
min.insync.replicas=1
default.replication.factor=1
delete.topic.enable=true
log.flush.interval.messages=1000000
log.segment.bytes=16777216
EOF
  cat >"$dir/log4j2.properties" <<EOF
status = warn
appender.file.type = File
appender.file.name = file
appender.file.fileName = $dir/broker.log
appender.file.layout.type = PatternLayout
appender.file.layout.pattern = [%d] %p %m (%c)%n
rootLogger.level = warn
rootLogger.appenderRef.file.ref = file
EOF
}

# all_up ADDRESS: true once the cluster's metadata lists all three brokers.
all_up() {
  local count
  count=$(kcat -L -b "$1" -m 2 2>/dev/null | sed -n 's/^ *\([0-9]*\) brokers:$/\1/p' | head -n 1)
  [ "${count:-0}" -ge ${#NODES[@]} ]
}

start() {
  local n
  for n in "${NODES[@]}"; do
    if pid_alive "$(pidfile "$n")"; then
      echo "kafkacluster: already running" >&2
      return 1
    fi
  done
  command -v java >/dev/null || { echo "kafkacluster: java missing (run scripts/setup.sh)" >&2; return 1; }
  fetch_kafka_jars
  rm -rf "$KDIR"

  local ports voters="" cluster_id i
  mapfile -t ports < <(free_ports $((2 * ${#NODES[@]})))
  for i in "${!NODES[@]}"; do
    voters+="${voters:+,}${NODES[$i]}@127.0.0.1:${ports[$((i + ${#NODES[@]}))]}"
  done
  cluster_id=$(openssl rand -base64 16 | tr '+/' '-_' | tr -d '=\n')
  for i in "${!NODES[@]}"; do
    n=${NODES[$i]}
    mkdir -p "$KDIR/node$n/data"
    write_node_config "$n" "${ports[$i]}" "$voters" "${ports[$((i + ${#NODES[@]}))]}"
    format_kafka_storage "$KDIR/node$n/server.properties" "$cluster_id" zento-test \
      "$(random_secret)" >"$KDIR/node$n/format.log" 2>&1 || {
      echo "kafkacluster: formatting node $n failed:" >&2
      cat "$KDIR/node$n/format.log" >&2
      return 1
    }
  done
  local first="127.0.0.1:${ports[0]}"
  launch_nodes "$first" || { stop; return 1; }

  local all=""
  for i in "${!NODES[@]}"; do all+="${all:+,}127.0.0.1:${ports[$i]}"; done
  set_service_env "$SERVICES" <<EOF
export ZENTO_TEST_KAFKA2=$first
export ZENTO_TEST_KAFKA2_BROKERS=$all
EOF
  echo "$first"
}

# launch_nodes FIRST: starts every node on the configuration in its folder
# and waits until FIRST lists all three brokers.
launch_nodes() {
  local first=$1 n i alive ready=0
  for n in "${NODES[@]}"; do
    mkdir -p "$KDIR/node$n/tmp"
    nohup java "-Xms$HEAP" "-Xmx$HEAP" -XX:+UseSerialGC -XX:TieredStopAtLevel=1 \
      -Djava.awt.headless=true -Djava.io.tmpdir="$KDIR/node$n/tmp" -XX:-UsePerfData \
      -Dlog4j2.configurationFile="$KDIR/node$n/log4j2.properties" -cp "$KAFKA_LIBS/*" \
      kafka.Kafka "$KDIR/node$n/server.properties" >>"$KDIR/node$n/stdout.log" 2>&1 </dev/null &
    echo $! >"$(pidfile "$n")"
  done
  for ((i = 0; i < 240; i++)); do
    alive=1
    for n in "${NODES[@]}"; do pid_alive "$(pidfile "$n")" || alive=0; done
    [ $alive -eq 1 ] || break
    if all_up "$first"; then ready=1; break; fi
    sleep 0.5
  done
  if [ $ready != 1 ]; then
    echo "kafkacluster: the brokers did not come up; last log lines:" >&2
    for n in "${NODES[@]}"; do
      tail -n 20 "$KDIR/node$n/stdout.log" "$KDIR/node$n/broker.log" >&2 2>/dev/null || true
    done
    halt
    return 1
  fi
}

# Ended side by side: a broker waits for its peers' controllers otherwise.
halt() {
  local n
  for n in "${NODES[@]}"; do stop_pid "$(pidfile "$n")" & done
  wait
}

resume() {
  local n first
  for n in "${NODES[@]}"; do
    if pid_alive "$(pidfile "$n")"; then
      echo "kafkacluster: already running" >&2
      return 1
    fi
  done
  [ -f "$KDIR/node1/server.properties" ] || { echo "kafkacluster: nothing halted in $KDIR" >&2; return 1; }
  fetch_kafka_jars
  first=$(sed -n 's|^advertised.listeners=PLAINTEXT://||p' "$KDIR/node1/server.properties")
  launch_nodes "$first" || return 1
  echo "$first"
}

stop() {
  halt
  rm -rf "$KDIR"
}

status() {
  local n rc=0
  for n in "${NODES[@]}"; do
    service_status "kafkacluster node $n" "$(pidfile "$n")" || rc=1
  done
  return $rc
}

case "${1:-}" in
  halt) halt ;;
  resume) resume ;;
  *) service_main "$@" ;;
esac
