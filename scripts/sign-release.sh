#!/usr/bin/env bash
# Signs a release executable with the maintainer's minisign key, writing <file>.minisig beside it
# (upload both). The secret key never enters the repository: it is named by -s or by
# VORLEN_SIGNING_KEY, else minisign's own default (~/.minisign/minisign.key) is used. When a public
# key is given (-P or VORLEN_UPDATE_PUBLIC_KEY, the one the release build carries), the new
# signature is checked against it, so a release signed with the wrong key is caught here.
set -euo pipefail

usage() {
  echo "usage: $0 [-s <secret key file>] [-P <public key>] [-t <trusted comment>] <file>" >&2
  exit 2
}

secret_key=${VORLEN_SIGNING_KEY:-}
public_key=${VORLEN_UPDATE_PUBLIC_KEY:-}
comment=""
while getopts "s:P:t:h" option; do
  case $option in
    s) secret_key=$OPTARG ;;
    P) public_key=$OPTARG ;;
    t) comment=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
file=$1

if ! command -v minisign >/dev/null; then
  echo "error: minisign is missing (Debian: apt-get install minisign)" >&2
  exit 1
fi
if [ ! -f "$file" ]; then
  echo "error: '$file' is not a file" >&2
  exit 1
fi

args=(-S -m "$file")
if [ -n "$secret_key" ]; then
  if [ ! -f "$secret_key" ]; then
    echo "error: secret key '$secret_key' is not a file" >&2
    exit 1
  fi
  # A key kept in the working tree is one "git add ." away from being published.
  repo=$(cd "$(dirname "$0")/.." && pwd -P)
  key_dir=$(cd "$(dirname "$secret_key")" && pwd -P)
  case "$key_dir/" in
    "$repo"/*)
      echo "error: the secret key must be kept outside the repository ($repo)" >&2
      exit 1 ;;
  esac
  args+=(-s "$secret_key")
fi
[ -n "$comment" ] && args+=(-t "$comment")

minisign "${args[@]}"
if [ -n "$public_key" ]; then
  if ! minisign -V -q -P "$public_key" -m "$file"; then
    echo "error: $file.minisig does not verify with the public key given" >&2
    exit 1
  fi
  echo "Checked against the public key: $file.minisig"
fi
