#!/bin/sh
# The main job on a fresh machine: installs what is missing, builds the
# release executable, and runs create and delete as win-acme would, against the
# local HOLMA simulator and Knot DNS in a private namespace (tools/demo_full.sh).
#   tools/try.sh [DOMAIN [VALUE]]      DOMAIN in the zone example.test
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install_deps.sh --no-windows
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target tarnhook_win-acme >/dev/null
TARNHOOK_EXE="$root/build/release/tarnhook_win-acme" exec tools/demo_full.sh "$@"
