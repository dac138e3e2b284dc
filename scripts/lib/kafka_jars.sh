# Where the Kafka broker's jars live and how they are fetched (sourced).
KAFKA_VERSION=${ZENTO_KAFKA_VERSION:-4.3.1}
ZENTO_CACHE_DIR=${ZENTO_CACHE_DIR:-${HOME:-/tmp}/.cache/zento}
KAFKA_LIBS="$ZENTO_CACHE_DIR/kafka-$KAFKA_VERSION/libs"

# kafka_jars_or_skip: for a test script that starts a broker. Without java
# or the jars it exits 77 (ctest: skipped), or 1 when the test command
# requires its services.
kafka_jars_or_skip() {
  if command -v java >/dev/null && [ -f "$KAFKA_LIBS/.complete" ]; then return 0; fi
  echo "needs java and the Kafka jars (scripts/setup.sh)"
  [ -z "${ZENTO_REQUIRE_SERVICES:-}" ] || exit 1
  exit 77
}

# fetch_kafka_jars: copies the broker and its run-time dependencies into
# $KAFKA_LIBS with Maven; skipped when an earlier fetch completed. The cache
# is the machine's (per user): a set-up or broker start beside this one waits
# for its fetch instead of removing what it writes.
fetch_kafka_jars() {
  if [ -f "$KAFKA_LIBS/.complete" ]; then return 0; fi
  mkdir -p "$ZENTO_CACHE_DIR"
  (flock 8 && fetch_kafka_jars_locked) 8>"$ZENTO_CACHE_DIR/.kafka-$KAFKA_VERSION.lock"
}

fetch_kafka_jars_locked() {
  local pom_dir
  pom_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../kafka" && pwd)"
  if [ -f "$KAFKA_LIBS/.complete" ]; then return 0; fi
  echo "fetching Kafka $KAFKA_VERSION jars into $KAFKA_LIBS"
  rm -rf "$KAFKA_LIBS"
  mkdir -p "$KAFKA_LIBS"
  (cd "$pom_dir" && mvn -B -Dstyle.color=never \
    -Dmaven.repo.local="$ZENTO_CACHE_DIR/m2" \
    -Dkafka.version="$KAFKA_VERSION" \
    dependency:copy-dependencies -DincludeScope=runtime \
    -DoutputDirectory="$KAFKA_LIBS") >"$KAFKA_LIBS.log" 2>&1 || {
    echo "fetching the Kafka jars failed:" >&2
    tail -n 30 "$KAFKA_LIBS.log" >&2
    return 1
  }
  ls "$KAFKA_LIBS"/kafka_2.13-*.jar >/dev/null || return 1
  touch "$KAFKA_LIBS/.complete"
}

# format_kafka_storage CONFIG CLUSTER_ID USER PASSWORD: formats the log folders
# of CONFIG for a new cluster, with SCRAM-SHA-256 and -512 logins for USER.
# Every Kafka process of the scripts keeps its files in its own folder: its
# Java temporary folder (where the compression codecs unpack their native
# libraries) is "tmp" there, and it keeps no performance-data file in the
# machine's /tmp/hsperfdata_<user> (-XX:-UsePerfData).
# The id goes in "--cluster-id=ID" form: a random id may begin with "-", which
# the tool would otherwise take for an option.
format_kafka_storage() {
  local config=$1 cluster_id=$2 user=$3 password=$4 tmp
  tmp="$(dirname "$config")/tmp"
  mkdir -p "$tmp"
  java -Xmx256m -XX:TieredStopAtLevel=1 -Djava.io.tmpdir="$tmp" -XX:-UsePerfData -cp "$KAFKA_LIBS/*" kafka.tools.StorageTool format \
    --cluster-id="$cluster_id" -c "$config" \
    --add-scram "SCRAM-SHA-256=[name=$user,password=\"$password\"]" \
    --add-scram "SCRAM-SHA-512=[name=$user,password=\"$password\"]"
}
