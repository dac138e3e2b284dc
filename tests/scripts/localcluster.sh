#!/usr/bin/env bash
# The routes' defaults on the local cluster of scripts/run.sh: a route whose
# enabletls defaults to 1 reaches the broker over TLS, and "/streamcluster"
# writes its PDF report (the run puts the report font in the working folder)
# with the chart on its first page.
#   tests/scripts/localcluster.sh ZENTO_BINARY
set -euo pipefail
binary=$1
. "$(dirname "${BASH_SOURCE[0]}")/runservice.sh"
skip_unless "java and the Kafka jars" have_kafka
skip_unless poppler-utils command -v pdfimages

work=$(mktemp -d "${TMPDIR:-/tmp}/zento-localcluster.XXXXXX")
runner=
cleanup() {
  if [ -n "$runner" ]; then kill -TERM "$runner" 2>/dev/null && wait "$runner" 2>/dev/null || true; fi
  stop_broker "$work/run"
  [ -n "${ZENTO_KEEP_LOCALCLUSTER:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  grep -v 'INFO \[' "$work/run.log" | tail -n 20
  exit 1
}

port=$(free_port)
zento="http://127.0.0.1:$port"
start_service "$binary" "$work/run" "$port" "$work/run.log"
runner=$!
wait_serving "$runner" "$work/run" "$port" || fail "scripts/run.sh did not serve"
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
