#!/usr/bin/env bash
# Sets up the machine, builds vorlen and runs it against a local demo repository: a few sample
# mods served over HTTPS with a throw-away CA, and an empty game folder in the default Steam
# library of a demo home folder. Arguments go to vorlen (for example --ui browser).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

workdir=$(mktemp -d /tmp/vorlen-demo.XXXXXX)
envfile="$workdir/env.json"
python3 tests/integration/harness.py demo "$workdir" >"$envfile" &
repo_pid=$!
trap 'kill $repo_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$envfile" ] && break; sleep 0.1; done

echo "Demo home: $workdir/home (game folder in its Steam library)"
# The demo's environment: where the repository is, which CA it uses, and the demo home.
eval "$(python3 -c 'import json,shlex,sys; print(" ".join("export %s=%s" % (k, shlex.quote(v)) for k, v in json.load(open(sys.argv[1])).items()))' "$envfile")"
# Scripts talk to the running demo with its per-run secret, as the README's security notes say.
echo "API: curl -H \"Authorization: Bearer \$(cat $XDG_DATA_HOME/vorlen/vorlen.token)\" http://127.0.0.1:\$(cat $XDG_DATA_HOME/vorlen/vorlen.port)/api/state"
build/release/src/vorlen "$@"
