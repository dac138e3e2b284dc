#!/usr/bin/env bash
# Builds the tests labelled "concurrency" with ThreadSanitizer (build-tsan) and
# runs them against the services scripts/test.sh starts; kept out of the test
# command for its build time. Extra arguments go to ctest.
ZENTO_BUILDS=thread exec "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test.sh" "$@"
