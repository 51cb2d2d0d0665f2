#!/usr/bin/env bash
# Builds vorlen with ThreadSanitizer and runs what has threads worth watching: the server's unit
# tests and the integration tests of the server, the API, access control, attacks and many
# concurrent clients. A reported race ends the program at once with status 66
# (halt_on_error=1, exitcode=66), and the test harness also fails any test whose program printed
# a ThreadSanitizer warning, so a race can never pass unseen. The options, with the
# suppressions for uninstrumented libraries (tests/tsan.supp), and the set of tests, come from the
# tsan test preset.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target vorlen server_tests

ctest --preset tsan -j "$((jobs > 4 ? jobs : 4))"
