#!/usr/bin/env bash
# One Kafka broker (KRaft, broker and controller in one process) on 127.0.0.1
# for the tests and for a local service run.
#   scripts/kafka.sh start    fresh data, free ports, waits until it answers,
#                             prints the PLAINTEXT address, appends the
#                             ZENTO_TEST_KAFKA* variables to $ZENTO_SERVICES_DIR/env
#   scripts/kafka.sh stop     ends it and removes its folder
#   scripts/kafka.sh halt     ends it and keeps its folder (an outage)
#   scripts/kafka.sh resume   starts a halted broker again on its data, on the
#                             same ports (new ones when one was taken
#                             meanwhile), waits until it answers, prints the
#                             PLAINTEXT address and sets its lines of the env
#                             file again
#   scripts/kafka.sh status
# State (data, settings, certificates, logs, pid file, Java's temporary
# folder) lives in $ZENTO_SERVICES_DIR/kafka (see scripts/lib/certs.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib/certs.sh"
. "$here/lib/kafka_jars.sh"

SERVICES=$(services_dir)
KDIR="$SERVICES/kafka"
PIDFILE="$KDIR/broker.pid"
KAFKA_USER=zento-test

# ZENTO_KAFKA_QUICK_JVM=1 (the test command sets it): the JIT's quick tier
# only and the serial collector, as the second cluster's nodes have. A test
# broker lives for seconds to minutes, and the full JIT's compiling was
# about 40 % of its CPU time (a start and 20,000 messages: 10.6 s against
# 18.4 s). The local broker of scripts/run.sh keeps both.
jvm_tuning=(-XX:+UseG1GC)
if [ "${ZENTO_KAFKA_QUICK_JVM:-0}" = 1 ]; then jvm_tuning=(-XX:+UseSerialGC -XX:TieredStopAtLevel=1); fi
JAVA_CMD=(java -Xms256m -Xmx768m "${jvm_tuning[@]}" -Djava.awt.headless=true
  -Djava.io.tmpdir="$KDIR/tmp" -XX:-UsePerfData
  -Dlog4j2.configurationFile="$KDIR/log4j2.properties" -cp "$KAFKA_LIBS/*")

# kcat_check LABEL ADDRESS [kcat -X options...]: asks the listener for
# metadata until it answers, for as long as launch waits for the plain one.
# The broker opens its listeners one after another, and a TLS listener's
# first handshake is slow on a busy machine (the JVM's TLS code runs for the
# first time), so one question with a short time-out fails a sound broker.
kcat_check() {
  local label=$1 address=$2 until=$((SECONDS + 60))
  shift 2
  while ((SECONDS < until)); do
    if kcat -L -b "$address" -m 5 "$@" >/dev/null 2>"$KDIR/kcat-check.log"; then return 0; fi
    pid_alive "$PIDFILE" || break
    sleep 0.5
  done
  echo "kafka: listener $label at $address does not answer:" >&2
  cat "$KDIR/kcat-check.log" >&2
  return 1
}

write_config() {
  local cluster_id=$1 password=$2 p_plain=$3 p_sasl=$4 p_ssl=$5 p_sasl_ssl=$6 p_ctl=$7
  local plain_jaas scram_jaas
  plain_jaas="org.apache.kafka.common.security.plain.PlainLoginModule required username=\"$KAFKA_USER\" password=\"$password\" user_$KAFKA_USER=\"$password\";"
  scram_jaas="org.apache.kafka.common.security.scram.ScramLoginModule required;"
  cat >"$KDIR/server.properties" <<EOF
process.roles=broker,controller
node.id=1
controller.quorum.voters=1@127.0.0.1:$p_ctl
controller.listener.names=CONTROLLER
listeners=PLAINTEXT://127.0.0.1:$p_plain,SASL_PLAINTEXT://127.0.0.1:$p_sasl,SSL://127.0.0.1:$p_ssl,SASL_SSL://127.0.0.1:$p_sasl_ssl,CONTROLLER://127.0.0.1:$p_ctl
advertised.listeners=PLAINTEXT://127.0.0.1:$p_plain,SASL_PLAINTEXT://127.0.0.1:$p_sasl,SSL://127.0.0.1:$p_ssl,SASL_SSL://127.0.0.1:$p_sasl_ssl
listener.security.protocol.map=PLAINTEXT:PLAINTEXT,SASL_PLAINTEXT:SASL_PLAINTEXT,SSL:SSL,SASL_SSL:SASL_SSL,CONTROLLER:PLAINTEXT
inter.broker.listener.name=PLAINTEXT
log.dirs=$KDIR/data
num.partitions=1
auto.create.topics.enable=false
group.initial.rebalance.delay.ms=0
group.min.session.timeout.ms=1000
offsets.topic.replication.factor=1
offsets.topic.num.partitions=4
transaction.state.log.replication.factor=1
transaction.state.log.min.isr=1
share.coordinator.state.topic.replication.factor=1
share.coordinator.state.topic.min.isr=1
min.insync.replicas=1
default.replication.factor=1
delete.topic.enable=true
log.flush.interval.messages=1000000
log.segment.bytes=16777216

sasl.enabled.mechanisms=PLAIN,SCRAM-SHA-256,SCRAM-SHA-512
listener.name.sasl_plaintext.plain.sasl.jaas.config=$plain_jaas
listener.name.sasl_ssl.plain.sasl.jaas.config=$plain_jaas
listener.name.sasl_plaintext.scram-sha-256.sasl.jaas.config=$scram_jaas
listener.name.sasl_plaintext.scram-sha-512.sasl.jaas.config=$scram_jaas
listener.name.sasl_ssl.scram-sha-256.sasl.jaas.config=$scram_jaas
listener.name.sasl_ssl.scram-sha-512.sasl.jaas.config=$scram_jaas

ssl.keystore.type=PEM
ssl.keystore.location=$KDIR/certs/broker-keystore.pem
ssl.truststore.type=PEM
ssl.truststore.location=$KDIR/certs/ca.pem
listener.name.ssl.ssl.client.auth=required
EOF
  cat >"$KDIR/log4j2.properties" <<EOF
status = warn
appender.file.type = File
appender.file.name = file
appender.file.fileName = $KDIR/broker.log
appender.file.layout.type = PatternLayout
appender.file.layout.pattern = [%d] %p %m (%c)%n
rootLogger.level = info
rootLogger.appenderRef.file.ref = file
logger.state.name = state.change.logger
logger.state.level = warn
logger.request.name = kafka.request.logger
logger.request.level = warn
EOF
  : "$cluster_id"
}

# write_env P_PLAIN P_SASL P_SSL P_SASL_SSL PASSWORD: the broker's lines of
# $SERVICES/env.
write_env() {
  local c="$KDIR/certs"
  set_service_env "$SERVICES" <<EOF
export ZENTO_TEST_KAFKA=127.0.0.1:$1
export ZENTO_TEST_KAFKA_SASL=127.0.0.1:$2
export ZENTO_TEST_KAFKA_SSL=127.0.0.1:$3
export ZENTO_TEST_KAFKA_SASL_SSL=127.0.0.1:$4
export ZENTO_TEST_KAFKA_CA=$c/ca.pem
export ZENTO_TEST_KAFKA_CLIENT_CERT=$c/client.pem
export ZENTO_TEST_KAFKA_CLIENT_KEY=$c/client.key
export ZENTO_TEST_KAFKA_USER=$KAFKA_USER
export ZENTO_TEST_KAFKA_PASSWORD=$5
export ZENTO_TEST_KAFKA_VERSION=$KAFKA_VERSION
EOF
}

start() {
  if pid_alive "$PIDFILE"; then
    echo "kafka: already running (pid $(cat "$PIDFILE"))" >&2
    return 1
  fi
  command -v java >/dev/null || { echo "kafka: java missing (run scripts/setup.sh)" >&2; return 1; }
  fetch_kafka_jars
  rm -rf "$KDIR"
  mkdir -p "$KDIR/data" "$KDIR/certs"

  make_test_ca "$KDIR/certs"
  make_test_cert "$KDIR/certs" broker localhost server
  make_test_cert "$KDIR/certs" client zento-test-client client
  cat "$KDIR/certs/broker.key" "$KDIR/certs/broker.pem" >"$KDIR/certs/broker-keystore.pem"
  chmod 600 "$KDIR/certs/broker-keystore.pem"

  local ports p_plain p_sasl p_ssl p_sasl_ssl p_ctl password cluster_id plain attempt
  password=$(random_secret)
  # Kafka cluster ids are 16 random bytes in URL-safe base64 without padding.
  cluster_id=$(openssl rand -base64 16 | tr '+/' '-_' | tr -d '=\n')
  # The ports are free when chosen, but the broker binds them only seconds
  # later, once its JVM is up; another program starting meanwhile (a test's
  # own broker or server choosing from the same range) can take one first.
  # The broker then stops with "Address already in use", and the start goes
  # again on other ports, with fresh storage.
  for attempt in 1 2 3; do
    mapfile -t ports < <(free_ports 5)
    # For the tests: the five ports of the first attempt, comma-separated.
    if [ $attempt -eq 1 ] && [ -n "${ZENTO_KAFKA_FIRST_PORTS:-}" ]; then
      IFS=, read -r -a ports <<<"$ZENTO_KAFKA_FIRST_PORTS"
    fi
    p_plain=${ports[0]} p_sasl=${ports[1]} p_ssl=${ports[2]} p_sasl_ssl=${ports[3]} p_ctl=${ports[4]}
    write_config "$cluster_id" "$password" "$p_plain" "$p_sasl" "$p_ssl" "$p_sasl_ssl" "$p_ctl"
    rm -rf "$KDIR/data"
    mkdir -p "$KDIR/data"
    format_kafka_storage "$KDIR/server.properties" "$cluster_id" "$KAFKA_USER" "$password" \
      >"$KDIR/format.log" 2>&1 || {
      echo "kafka: formatting the storage failed:" >&2
      cat "$KDIR/format.log" >&2
      return 1
    }
    plain="127.0.0.1:$p_plain"
    : >"$KDIR/stdout.log"
    : >"$KDIR/broker.log"
    if launch "$plain"; then break; fi
    if [ $attempt -lt 3 ] && grep -qs "Address already in use" "$KDIR/stdout.log" "$KDIR/broker.log"; then
      echo "kafka: another program took a chosen port before the broker bound it; trying other ports" >&2
      continue
    fi
    return 1
  done

  # Every listener once, so a broken set-up fails here and not as a puzzling
  # test failure. kcat uses the system librdkafka (2.0.2), whose SCRAM client
  # repeats its nonce in the final message; brokers with the nonce check
  # (3.7.2, 3.8.1, 3.9 and later) refuse that. So kcat checks SCRAM only on
  # brokers older than 3.8.1; the service's own library logs in everywhere
  # and its tests cover SCRAM on both SASL listeners.
  local c="$KDIR/certs"
  local tls=(-X "ssl.ca.location=$c/ca.pem")
  local cert=(-X "ssl.certificate.location=$c/client.pem" -X "ssl.key.location=$c/client.key")
  local mechs=(PLAIN) mech ok=1
  if [ "$(printf '%s\n' "$KAFKA_VERSION" 3.8.1 | sort -V | head -n 1)" != 3.8.1 ]; then
    mechs+=(SCRAM-SHA-256 SCRAM-SHA-512)
  fi
  kcat_check SSL "127.0.0.1:$p_ssl" -X security.protocol=SSL "${tls[@]}" "${cert[@]}" || ok=0
  for mech in "${mechs[@]}"; do
    local login=(-X "sasl.mechanisms=$mech" -X "sasl.username=$KAFKA_USER" -X "sasl.password=$password")
    kcat_check "SASL_PLAINTEXT/$mech" "127.0.0.1:$p_sasl" -X security.protocol=SASL_PLAINTEXT "${login[@]}" || ok=0
    kcat_check "SASL_SSL/$mech" "127.0.0.1:$p_sasl_ssl" -X security.protocol=SASL_SSL "${tls[@]}" "${login[@]}" || ok=0
  done
  if [ $ok -eq 0 ]; then
    stop_pid "$PIDFILE"
    return 1
  fi
  if kcat -L -b "127.0.0.1:$p_ssl" -m 3 -X security.protocol=SSL "${tls[@]}" >/dev/null 2>&1; then
    echo "kafka: SSL listener accepted a client without certificate" >&2
    stop_pid "$PIDFILE"
    return 1
  fi

  write_env "$p_plain" "$p_sasl" "$p_ssl" "$p_sasl_ssl" "$password"
  echo "$plain"
}

# Starts the broker on the configuration in $KDIR and waits until its
# PLAINTEXT listener answers.
launch() {
  local plain=$1 i
  mkdir -p "$KDIR/tmp"
  nohup "${JAVA_CMD[@]}" kafka.Kafka "$KDIR/server.properties" \
    >>"$KDIR/stdout.log" 2>&1 </dev/null &
  echo $! >"$PIDFILE"
  for ((i = 0; i < 120; i++)); do
    if ! pid_alive "$PIDFILE"; then break; fi
    if kcat -L -b "$plain" -m 2 >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "kafka: broker did not come up; last log lines:" >&2
  tail -n 40 "$KDIR/stdout.log" "$KDIR/broker.log" >&2 2>/dev/null || true
  stop_pid "$PIDFILE"
  return 1
}

stop() {
  stop_pid "$PIDFILE"
  rm -rf "$KDIR"
}

halt() {
  stop_pid "$PIDFILE"
}

resume() {
  if pid_alive "$PIDFILE"; then
    echo "kafka: already running (pid $(cat "$PIDFILE"))" >&2
    return 1
  fi
  local config="$KDIR/server.properties"
  [ -f "$config" ] || { echo "kafka: nothing halted in $KDIR" >&2; return 1; }
  fetch_kafka_jars
  # The listeners' ports in their order (plain, SASL, SSL, SASL_SSL,
  # controller); new free ones when another program took one meanwhile.
  local ports old p taken=0 i password
  mapfile -t old < <(sed -n 's|^listeners=||p' "$config" | tr ',' '\n' | sed 's|.*:||')
  [ ${#old[@]} -eq 5 ] || { echo "kafka: cannot read the listeners of $config" >&2; return 1; }
  for p in "${old[@]}"; do
    if port_taken "$p"; then taken=1; fi
  done
  ports=("${old[@]}")
  if [ $taken -eq 1 ]; then
    mapfile -t ports < <(free_ports 5)
    # Through marks, so that a new port equal to another old one stays.
    for i in "${!old[@]}"; do
      sed -i -E "s/127\.0\.0\.1:${old[$i]}([,[:space:]]|\$)/127.0.0.1:@port$i@\1/g" "$config"
    done
    for i in "${!old[@]}"; do sed -i "s/@port$i@/${ports[$i]}/g" "$config"; done
    echo "kafka: a port of the halted broker was taken; it listens on new ports" >&2
  fi
  password=$(sed -n "s|.*user_$KAFKA_USER=\"\([^\"]*\)\".*|\1|p" "$config" | head -n 1)
  launch "127.0.0.1:${ports[0]}" || return 1
  write_env "${ports[0]}" "${ports[1]}" "${ports[2]}" "${ports[3]}" "$password"
  echo "127.0.0.1:${ports[0]}"
}

status() {
  service_status kafka "$PIDFILE" "in $KDIR"
}

case "${1:-}" in
  halt) halt ;;
  resume) resume ;;
  *) service_main "$@" ;;
esac
