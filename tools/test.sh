#!/bin/bash
# Installs what is missing, builds, and runs every test: the Linux build with
# warnings as errors (unit and black-box tests), the Windows .exe under Wine,
# the release zip built twice and compared, then used under Wine, then signed
# with a throwaway CA and checked against the unsigned one, the Linux
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# propagation wait and the zone check under ThreadSanitizer, and bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lib=$root/tools/lib  # the helpers these scripts run
tools/install_deps.sh

jobs=$(nproc)
passed=0
failed=0
step() { printf '\n=== %s\n' "$*"; }

# Runs ctest, keeps its output in a log and adds its counts to the summary.
run_ctest() {
  local log status=0
  log=$(mktemp)
  ctest --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || status=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local total bad
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
    exit "$status"
  fi
}

step "Windows cross build (MinGW-w64, static)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"

step "Linux build, warnings as errors: unit and black-box tests"
cmake --preset ci -DTARNHOOK_WINDOWS_BUILD_DIR="$PWD/build/mingw" >/dev/null
cmake --build build/ci -j "$jobs"
run_ctest --test-dir build/ci -E '^windows[.]'

step "The Windows .exe: resources, unit tests and every black-box test under Wine"
run_ctest --test-dir build/ci -R '^windows[.]'

step "The Windows release zip: built twice and compared, used under Wine as documented, signed and checked"
release_check() {
  if ! "$@"; then
    echo "$passed passed, $((failed + 1)) failed"
    exit 1
  fi
  passed=$((passed + 1))
}
release_dir=$(mktemp -d)
release_check tests/release_twice.sh "$release_dir"
release_check "$lib/wine_run.sh" tests/release_user_check.sh \
  "$release_dir"/tarnhook_win-acme-*-windows-x64.zip
release_check "$lib/wine_run.sh" tests/release_sign_check.sh \
  "$release_dir"/tarnhook_win-acme-*-windows-x64.zip
rm -rf "$release_dir"

step "AddressSanitizer + UndefinedBehaviorSanitizer: unit and black-box tests"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir build/asan -LE slow

step "ThreadSanitizer: the propagation wait, concurrent probes, their look-up threads, the DS look-up and the zone check"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 run_ctest --test-dir build/tsan \
  -R '^(Wait|Probe|SignedProbe|ZoneSigning|Nameservers|CheckChallenge|DeadlineCaller|ZoneCheck|CheckCommand)|^blackbox[.]test_(wait_create|dns_probe|dnssec|check_command)$'

step "Fuzz targets: bounded libFuzzer runs (clang)"
# fuzz/targets.txt: NAME LIBRARY MAX_LEN DICT, one target a line.
fuzz_targets=$(sed -e '/^#/d' -e '/^[[:space:]]*$/d' fuzz/targets.txt)
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target $(echo "$fuzz_targets" | awk '{ print $1 "_fuzzer" }')
fuzz_seconds=${TARNHOOK_FUZZ_SECONDS:-60}
scratch=$(mktemp -d)
while read -r name _ max_len dict; do
  dict_option=
  [ "$dict" = - ] || dict_option=-dict=fuzz/$dict
  mkdir -p "$scratch/$name"
  build/fuzz/"$name"_fuzzer -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" $dict_option -print_final_stats=1 "$scratch/$name" fuzz/corpus/"$name" \
    </dev/null 2>&1 | tail -n 12
  passed=$((passed + 1))
done <<<"$fuzz_targets"
rm -rf "$scratch"

printf '\n'
echo "$passed passed, $failed failed"
