#!/usr/bin/env bash
# Signs a release executable with the maintainer's minisign key, writing <file>.minisig beside it
# (upload both). The signed trusted comment is "vorlen <version> <os>": vorlen takes a release
# only for the version its metadata offers and for its own OS, so an older release or another
# OS's file signed with the same key is refused. The secret key never enters the repository: it
# is named by -s or by VORLEN_SIGNING_KEY, else minisign's own default (~/.minisign/minisign.key)
# is used. When a public key is given (-P or VORLEN_UPDATE_PUBLIC_KEY, the one the release build
# carries), the new signature is checked against it, so a release signed with the wrong key is
# caught here.
set -euo pipefail

usage() {
  echo "usage: $0 [-s <secret key file>] [-P <public key>] <file> <version> <windows|linux>" >&2
  exit 2
}

secret_key=${VORLEN_SIGNING_KEY:-}
public_key=${VORLEN_UPDATE_PUBLIC_KEY:-}
while getopts "s:P:h" option; do
  case $option in
    s) secret_key=$OPTARG ;;
    P) public_key=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 3 ] || usage
file=$1
version=$2
os=$3

# The version as the metadata writes it (Semantic Versioning, no "v"), the OS as vorlen names it.
number='(0|[1-9][0-9]*)'
identifier='[0-9A-Za-z-]+'
if ! [[ $version =~ ^$number\.$number\.$number(-$identifier(\.$identifier)*)?(\+$identifier(\.$identifier)*)?$ ]]; then
  echo "error: '$version' is not a version such as 0.2.0" >&2
  exit 2
fi
case $os in
  windows | linux) ;;
  *) echo "error: the OS must be windows or linux, not '$os'" >&2; exit 2 ;;
esac
comment="vorlen $version $os"

if ! command -v minisign >/dev/null; then
  echo "error: minisign is missing (Debian: apt-get install minisign)" >&2
  exit 1
fi
if [ ! -f "$file" ]; then
  echo "error: '$file' is not a file" >&2
  exit 1
fi

args=(-S -m "$file" -t "$comment")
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

minisign "${args[@]}"
if [ -n "$public_key" ]; then
  if ! minisign -V -q -P "$public_key" -m "$file"; then
    echo "error: $file.minisig does not verify with the public key given" >&2
    exit 1
  fi
  echo "Checked against the public key: $file.minisig"
fi
echo "Signed for $comment: $file.minisig"
