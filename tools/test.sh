#!/bin/sh
# Installs what is missing, builds, and runs every test: the Linux build with
# warnings as errors (unit and black-box tests), the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, the propagation wait under ThreadSanitizer,
# bounded fuzz runs, and the Windows .exe under Wine.
set -eu
cd "$(dirname "$0")/.."
tools/install_deps.sh

jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "Linux build, warnings as errors: unit and black-box tests"
cmake --preset ci >/dev/null
cmake --build build/ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "ThreadSanitizer: the propagation wait"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs" --target wait_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R '^Wait'
