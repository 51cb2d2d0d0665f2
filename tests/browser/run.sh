#!/usr/bin/env bash
# Runs the front end's type check and unit tests (Vitest), then the browser tests (Debian's chromium driven by
# playwright-core) against the real program: VORLEN_EXE=<path to vorlen> bash tests/browser/run.sh
# Set VORLEN_SCREENSHOTS=<folder> to keep screenshots of the main states.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${VORLEN_EXE:-}" ]; then
  echo "Set VORLEN_EXE to the vorlen executable" >&2
  exit 2
fi
VORLEN_EXE=$(realpath "$VORLEN_EXE")
export VORLEN_EXE

for dir in "$root/web" "$here"; do
  [ -d "$dir/node_modules" ] || (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
done

(cd "$root/web" && npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings && npx vitest run)

cd "$here"
# The files mostly wait on the browser and the program: run several at once even on two cores
# (node's default is one fewer than the cores).
exec node --test --test-concurrency=4 --test-timeout=300000 ./*.test.mjs
