#!/bin/sh
# How far before its host's Script.Timeout `create` ends when a nameserver
# never answers, and what the host look-up costs, inside a private network
# namespace: for the Linux build, or with --wine for the Windows build under
# Wine (in a fresh prefix).
# Usage: bench/host_limit_bench.sh [--wine] BUILD_DIR [--limit 60] [--runs 5] [--between 10s,1s]
#                                  [--rounds 200]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --wine ]; then
  shift
  build=$(realpath "$1")
  shift
  exec "$here/../tools/lib/wine_run.sh" /usr/bin/python3 "$here/host_limit_bench.py" --wine \
    --build "$build" "$@"
fi
build=$(realpath "$1")
shift
exec "$here/../tools/lib/netns_run.sh" /usr/bin/python3 "$here/host_limit_bench.py" \
  --build "$build" "$@"
