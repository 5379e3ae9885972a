#!/bin/sh
# How far `create` runs past --dns-wait-timeout with 2, 8 and 256 nameservers
# that never answer, and the threads and wall time with 256 whose names never
# resolve, inside a private network namespace.
# Usage: bench/wait_timeout_bench.sh EXE [--runs N] [--counts 2,8,256] [--unresolvable 256]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
shift
exec "$here/../tools/lib/netns_run.sh" /usr/bin/python3 "$here/wait_timeout_bench.py" --exe "$exe" "$@"
