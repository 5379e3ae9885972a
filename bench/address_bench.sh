#!/bin/sh
# When `create` finds a nameserver serving whose first address is silent
# (IPv6 or IPv4 first; the second serving over UDP or only over TCP), and how
# long a failing probe takes at worst, inside a private network namespace.
# Usage: bench/address_bench.sh EXE PROBE_TOOL [--runs N]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
tool=$(realpath "$2")
shift 2
exec "$here/../tools/lib/netns_run.sh" /usr/bin/python3 "$here/address_bench.py" --exe "$exe" \
  --tool "$tool" "$@"
