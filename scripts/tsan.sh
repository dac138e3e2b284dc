#!/usr/bin/env bash
# Builds the tests labelled "concurrency" with ThreadSanitizer (build-tsan) and
# runs them against the services scripts/test.sh starts: the test command's
# third build, alone. Extra arguments go to ctest. The fuzz targets are the
# test command's, not built or run here (ZENTO_FUZZ_SECONDS, 0 by default
# here, brings them back).
ZENTO_BUILDS=thread ZENTO_FUZZ_SECONDS=${ZENTO_FUZZ_SECONDS:-0} \
  exec "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test.sh" "$@"
