#!/usr/bin/env bash
# The routes' defaults on the local cluster of scripts/run.sh: a route whose
# enabletls defaults to 1 reaches the broker over TLS, and "/streamcluster"
# writes its PDF report (the run puts the report font in the working folder)
# with the chart on its first page.
#   tests/scripts/localcluster.sh ZENTO_BINARY
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
binary=$1
. "$root/scripts/lib/kafka_jars.sh"

if ! command -v java >/dev/null || [ ! -f "$KAFKA_LIBS/.complete" ] || ! command -v pdfimages >/dev/null; then
  echo "needs java, the Kafka jars and poppler-utils (scripts/setup.sh)"
  [ "${ZENTO_REQUIRE_SERVICES:-}" = 1 ] && exit 1
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-localcluster.XXXXXX")
runner=
cleanup() {
  if [ -n "$runner" ]; then kill -TERM "$runner" 2>/dev/null && wait "$runner" 2>/dev/null || true; fi
  ZENTO_SERVICES_DIR="$work/run/services" "$root/scripts/kafka.sh" stop >/dev/null 2>&1 || true
  [ -n "${ZENTO_KEEP_LOCALCLUSTER:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  grep -v 'INFO \[' "$work/run.log" | tail -n 20
  exit 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
zento="http://127.0.0.1:$port"
(cd "$work" && exec env -u ZENTO_SERVICES_DIR -u KAFKA_CONNECT_BOOTSTRAP_SERVERS \
  ZENTO_RUN_BINARY="$binary" ZENTO_WORKDIR="$work/run" \
  "$root/scripts/run.sh" 127.0.0.1 "$port" >"$work/run.log" 2>&1) &
runner=$!
for ((i = 0; i < 600; i++)); do
  if [ -s "$work/run/zento.txt" ] && curl -sf "$zento/areyoubusy" >/dev/null; then break; fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.2
done
curl -sf "$zento/areyoubusy" >/dev/null || fail "scripts/run.sh did not serve"
admin=$(cat "$work/run/admin.tok")
user=$(cat "$work/run/user.tok")
company="companyname=Acme&contactname=Ann&contactemail=ann@example.com&description=demo&location=lab"

# enabletls defaults to 1 here: the TLS configuration makes the topic.
answer=$(curl -s "$zento/createjointopicstreams?zentotoken=$admin&topicname=plant-join&topicstojoin=sensors,pressure&numpartitions=1&replicationfactor=1&$company")
[[ $answer == '{"Topic":"plant-join",'* ]] || fail "createjointopicstreams with its default enabletls answered: $answer"
topics=$(curl -s "$zento/listtopics?zentotoken=$admin")
grep -q '"plant-join":' <<<"$topics" || fail "the join topic is not on the broker: $topics"

# The clustering window of the route tests, as prediction records of one
# topic; no alert, so the report stays under its fixed name.
producer=$(curl -s "$zento/createtopics?zentotoken=$admin&topic=corr&numpartitions=1&replicationfactor=1&$company" |
  sed -n 's/.*"ProducerId":"\([^"]*\)".*/\1/p')
[ -n "$producer" ] || fail "the topic corr was not made"
python3 - "$zento" "$user" "$producer" "$root/tests/fixtures/cluster/window.json" <<'PY' || fail "the window was not produced"
import json, sys, urllib.parse, urllib.request
zento, user, producer, fixture = sys.argv[1:]
with open(fixture) as f:
    window = json.load(f)
for stream in window["Preprocessdata"]:
    for record in stream["StreamTopicDetails"]["TopicReads"]:
        query = urllib.parse.urlencode({"zentotoken": user, "topic": "corr", "producerid": producer,
                                        "externalprediction": json.dumps(record)})
        answer = urllib.request.urlopen(zento + "/producetotopic?" + query, timeout=60).read()
        if answer:
            sys.exit("producetotopic answered " + answer.decode())
PY
answer=$(curl -s "$zento/streamcluster?zentotoken=$user&topicname=corr&numclusters=2&alertonclustersize=-1&alertonsubjectpercentage=1000")
[ -z "$answer" ] || fail "streamcluster answered: $answer"
report="$work/run/details_${port}_testing.pdf"
for ((i = 0; i < 600; i++)); do
  [ -s "$report" ] && break
  sleep 0.1
done
[ -s "$report" ] || fail "no PDF report: $(ls "$work/run")"
grep -q 'Genpdf\|Cannot generate' "$work/run.log" && fail "the report was written with an error"
# pdfimages: a header of two lines, then one line per image, its page first.
pages=$(pdfimages -list "$report" | awk 'NR > 2 { print $1 }')
[ "$(head -n 1 <<<"$pages")" = 1 ] || fail "no chart on the report's first page: $(pdfimages -list "$report")"
echo "enabletls=1 works on the local cluster; the cluster report carries its chart"
