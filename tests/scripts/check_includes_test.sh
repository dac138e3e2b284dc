#!/usr/bin/env bash
# The wall check refuses what crosses the layers of the repository's own
# ZENTO_LAYERS and a use of the Kafka library outside the Kafka packages, and
# lets through what stays inside them. Each case is one file in a fresh tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# expected exit status | file | its one line
cases=(
  '1|src/preprocesskernels/kernel.cpp|#include "zento/endpoint.h"'
  '1|src/datasets/snapshotwalk.cpp|#include "zento/training/realign.h"'
  '1|src/kafkaproducer/send.cpp|#include "envelopes/arrayenvelope.h"'
  '1|tests/algoutils/json_test.cpp|#include "preprocesskernels/kernel.h"'
  '1|src/zento/alerting/handlers.cpp|#include "zento/registry/common.h"'
  '0|src/zento/alerting/handlers.cpp|#include "alerts/consumeralerts.h"'
  '0|src/zento/preprocess/pass.h|#include "preprocesskernels/kernel.h"'
  '0|src/envelopes/arrayenvelope.cpp|#include "kafkaproducer/send.h"'
  '1|src/streamreader/reader.cpp|  rd_kafka_metadata(rk, 1, nullptr, &md, 1000);'
  '1|src/zento/transport/consume.cpp|  if (err == RD_KAFKA_RESP_ERR_NO_ERROR) return;'
  '1|src/datasets/datafolder.cpp|#include <librdkafka/rdkafka.h>'
  '0|src/streamreader/reader.cpp|  // The partition counts (rd_kafka_metadata) come from the handle.'
  '0|src/kafkaproducer/handle.cpp|  rd_kafka_metadata(rk_, 1, nullptr, &md, ms);'
  '0|src/kafkaconsumer/consumer.cpp|  rd_kafka_consumer_poll(rk, 100);'
  '1|src/zento/transport/replicationrun.cpp|  rd_kafka_mem_free(rk, id);'
  '0|tests/support/kafkatopics.h|  rd_kafka_query_watermark_offsets(rk, t, 0, &low, &high, 5000);'
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r want file line <<<"$c"
  rm -rf "$dir/tree"
  mkdir -p "$dir/tree/$(dirname "$file")"
  cp "$root/CMakeLists.txt" "$dir/tree/"
  printf '%s\n' "$line" >"$dir/tree/$file"
  got=0
  out=$(python3 "$root/scripts/check_includes.py" "$dir/tree" 2>&1) || got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $file: '$line' exits $got, not $want"
    printf '%s\n' "$out"
    failed=1
  elif [ "$want" = 1 ] && ! grep -q "^$file:1: " <<<"$out"; then
    echo "FAIL: $file: '$line' is refused without naming its place"
    printf '%s\n' "$out"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "check_includes: passed"
exit $failed
