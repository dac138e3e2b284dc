#!/usr/bin/env bash
# Prepares a Debian 12 machine for building and testing ZENTO; safe to run again.
#   scripts/setup.sh             packages, Kafka broker jars, librdkafka, and
#                                every target built into build/, configured
#                                as scripts/run.sh builds it (lib/build.sh)
#   scripts/setup.sh --no-build  all but the build
# Installing packages needs root (or sudo); the jars and the Kafka client
# library go to ${ZENTO_CACHE_DIR:-$HOME/.cache/zento}.
set -euo pipefail

# Everything the build, the tests, the test services and the benchmarks use.
PACKAGES="build-essential cmake ninja-build pkg-config ccache git
  libcurl4-openssl-dev libssl-dev liblmdb-dev libjemalloc-dev
  libmariadb-dev nlohmann-json3-dev rapidjson-dev libre2-dev libicu-dev libboost-dev libcairo2-dev libfreetype-dev
  libbenchmark-dev libgtest-dev googletest clang libclang-rt-14-dev
  kcat wrk nginx-light curl procps mariadb-server python3 python3-pip python3-aiosmtpd openssl time
  fonts-dejavu-core poppler-utils
  maven openjdk-17-jre-headless"
# Data only, installed without what they recommend (the WordNet browser).
DATA_PACKAGES="wordnet-base"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$here/lib/kafka_jars.sh"
. "$here/lib/rdkafka.sh"
. "$here/lib/build.sh"

build=1
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    *)
      echo "usage: $0 [--no-build]" >&2
      exit 2
      ;;
  esac
done

# install_packages "LIST" [apt-get install options]
install_packages() {
  local list=$1
  shift
  local missing=() p
  for p in $list; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another set-up on this machine may hold the package lock: wait for it.
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  # The packaged services must not start on their own (the test scripts run
  # their own instances on free ports), hence policy-rc.d during the install.
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    made_policy=1
  fi
  local rc=0
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q "$@" "${missing[@]}" || rc=$?
  [ $made_policy -eq 1 ] && "${sudo[@]}" rm -f "$policy"
  return $rc
}

install_packages "$PACKAGES"
install_packages "$DATA_PACKAGES" --no-install-recommends
fetch_kafka_jars
fetch_rdkafka
# rdkafka.h comes through npm; a machine without it takes Debian's.
command -v npm >/dev/null || install_packages npm --no-install-recommends
fetch_rdkafka_header

if [ $build -eq 1 ]; then
  configure_run_build
  ninja -C "$run_build_dir"
fi
