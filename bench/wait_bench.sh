#!/bin/sh
# Wall time, peak memory and threads of a full `create` against nameservers
# that already serve the value, with 1, 8, 64 and 256 nameservers, inside a
# private network namespace. Usage: bench/wait_bench.sh EXE [--runs N] [--counts 1,8]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
shift
exec "$here/../tools/lib/netns_run.sh" /usr/bin/python3 "$here/wait_bench.py" --exe "$exe" "$@"
