#!/bin/sh
# Wall time of `check` with 1, 8 and 64 nameservers that answer, and with one
# silent address among them, against a look-up run plus one SOA exchange,
# inside a private network namespace.
# Usage: bench/check_bench.sh EXE [--runs N] [--counts 1,8,64]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
shift
exec "$here/../tools/lib/netns_run.sh" /usr/bin/python3 "$here/check_bench.py" --exe "$exe" "$@"
