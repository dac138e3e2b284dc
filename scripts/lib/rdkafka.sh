# The Kafka client library the service links (sourced).
# Debian's librdkafka (2.0.2) cannot log in with SCRAM to current brokers, so
# the library comes from the pinned confluent-kafka wheel, which carries a
# self-contained build (its own OpenSSL, SASL and codecs; only libc beneath).
# Debian's rdkafka.h stays the header: the library keeps its ABI backwards
# compatible, and nothing newer than that header declares is used.
RDKAFKA_WHEEL_VERSION=2.16.1
RDKAFKA_WHEEL_PLATFORM=manylinux_2_28_x86_64
RDKAFKA_WHEEL_SHA256=24f613cc81a856b6fbb2d7d11044a9aa770044eecc1f83ff84618688b056be06
ZENTO_CACHE_DIR=${ZENTO_CACHE_DIR:-${HOME:-/tmp}/.cache/zento}
# CMakeLists.txt looks for librdkafka.so here.
RDKAFKA_DIR="$ZENTO_CACHE_DIR/librdkafka"

# fetch_rdkafka: downloads the pinned wheel with pip (hash-checked) and unpacks
# its library into $RDKAFKA_DIR; skipped when that wheel was unpacked before.
# A set-up beside this one waits for its fetch (the cache is per user).
fetch_rdkafka() {
  local stamp="$RDKAFKA_DIR/.wheel-sha256"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$RDKAFKA_WHEEL_SHA256" ]; then return 0; fi
  mkdir -p "$ZENTO_CACHE_DIR"
  (flock 8 && fetch_rdkafka_locked) 8>"$ZENTO_CACHE_DIR/.librdkafka.lock"
}

fetch_rdkafka_locked() {
  local stamp="$RDKAFKA_DIR/.wheel-sha256"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$RDKAFKA_WHEEL_SHA256" ]; then return 0; fi
  if [ "$(uname -m)" != x86_64 ]; then
    echo "librdkafka: no pinned wheel for $(uname -m)" >&2
    return 1
  fi
  echo "fetching librdkafka from confluent-kafka $RDKAFKA_WHEEL_VERSION into $RDKAFKA_DIR"
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/zento-rdkafka.XXXXXX")
  printf 'confluent-kafka==%s --hash=sha256:%s\n' "$RDKAFKA_WHEEL_VERSION" "$RDKAFKA_WHEEL_SHA256" \
    >"$work/requirements.txt"
  # Any Python's pip will do: the wheel is only unpacked, never installed.
  if ! python3 -m pip download --quiet --no-deps --only-binary=:all: --require-hashes \
    --platform "$RDKAFKA_WHEEL_PLATFORM" --python-version 3.11 --implementation cp \
    -r "$work/requirements.txt" -d "$work/wheel" >"$work/pip.log" 2>&1; then
    echo "librdkafka: downloading the wheel failed:" >&2
    tail -n 20 "$work/pip.log" >&2
    rm -rf "$work"
    return 1
  fi
  local wheel
  wheel=$(ls "$work"/wheel/confluent_kafka-*.whl)
  if [ "$(sha256sum "$wheel" | cut -d' ' -f1)" != "$RDKAFKA_WHEEL_SHA256" ]; then
    echo "librdkafka: $wheel does not match the pinned hash" >&2
    rm -rf "$work"
    return 1
  fi
  python3 -m zipfile -e "$wheel" "$work/unpacked"
  local lib
  lib=$(ls "$work"/unpacked/confluent_kafka.libs/librdkafka-*.so.1)
  rm -rf "$RDKAFKA_DIR"
  mkdir -p "$RDKAFKA_DIR"
  # The file keeps its own name: it is the library's soname, which the
  # programs linked against it look for at run time.
  install -m 0644 "$lib" "$RDKAFKA_DIR/"
  ln -s "$(basename "$lib")" "$RDKAFKA_DIR/librdkafka.so"
  echo "$RDKAFKA_WHEEL_SHA256" >"$stamp"
  rm -rf "$work"
}
