#!/bin/sh
# The release zip used as a Windows administrator would, under Wine:
#
#   tools/lib/wine_run.sh tests/release_user_check.sh DIR/tarnhook_win-acme-<version>-windows-x64.zip
#
# checks the zip against its .sha256, unpacks it into C:\tarnhook of the fresh
# prefix that tools/lib/wine_run.sh made, checks SHA256SUMS there, runs --version
# and --help from that folder, fills in the sample credentials file for the
# local HOLMA simulator (C:\ProgramData\tarnhook\marlo_client.ini) and runs
# create --no-dns-wait and delete with it, as win-acme would, checking the
# simulator's store after each.
set -eu

[ $# -eq 1 ] || { echo "usage: tools/lib/wine_run.sh $0 ZIP" >&2; exit 2; }
[ -n "${WINEPREFIX:-}" ] && [ "${TARNHOOK_IN_NETNS:-}" = 1 ] ||
  { echo "release_user_check: run me through tools/lib/wine_run.sh" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
python=/usr/bin/python3
domain=www.example.test
value=-Q2lW5dxcNKD0r9y2L8jrYOr3bW1N4cYz_ukrAVUFCHI4tEOWf

. "$root/tools/lib/holma_sim_start.sh"
make_sim_work_dir tarnhook-release-check

fail() {
  echo "release_user_check: $*" >&2
  exit 1
}
check() {
  printf '  %s\n' "$1"
}

echo "--- the zip and its checksums"
(cd "$(dirname "$zip")" && sha256sum --check --strict "$(basename "$zip").sha256")
folder=$WINEPREFIX/drive_c/tarnhook
"$python" -m zipfile -e "$zip" "$folder"
expected="LICENSE README.txt SHA256SUMS marlo_client.ini.sample tarnhook_win-acme.exe"
[ "$(cd "$folder" && ls | sort | tr '\n' ' ')" = "$expected " ] ||
  fail "unexpected files in the zip: $(ls "$folder" | tr '\n' ' ')"
(cd "$folder" && sha256sum --check --strict SHA256SUMS)

# Runs the unpacked program from its folder through cmd.exe, as typed at a
# command prompt, with no variables of this machine that the program reads.
# Its output goes to $work/out and $work/err, its exit status to $status.
run() {
  status=0
  (cd "$folder" &&
   env -u MARLO_API_TOKEN -u HOLMA_API_TOKEN -u TARNHOOK_APITOKEN \
       -u MARLO_ENDPOINT -u HOLMA_ENDPOINT -u TARNHOOK_ENDPOINT \
       -u TARNHOOK_CONFIG -u MARLO_CONFIG_FILE -u HOLMA_CONFIG_FILE \
       -u MARLO_API_VERSION -u HOLMA_API_VERSION -u TARNHOOK_APIVERSION \
       -u TARNHOOK_QUIET -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
       "$@" </dev/null >"$work/out" 2>"$work/err") || status=$?
}
program() {
  run wine cmd.exe /c "C:\\tarnhook\\tarnhook_win-acme.exe" "$@"
}
expect_status() {
  [ "$status" -eq "$1" ] || { cat "$work/out" "$work/err" >&2; fail "$2: exit status $status"; }
}
expect_line() {
  grep -qxF -- "$2" "$work/$1" || { cat "$work/out" "$work/err" >&2; fail "no line: $2"; }
}

echo "--- --version and --help from the unpacked folder"
commit=$(git -C "$root" rev-parse --short=7 HEAD)
built=$(date -u -d "@$(git -C "$root" log -1 --format=%ct HEAD)" +%Y-%m-%dT%H:%M:%SZ)
version=$(sed -n 's/^set(TARNHOOK_RELEASE_VERSION "\(.*\)")$/\1/p' "$root/cmake/build_info.cmake")
program --version
expect_status 0 "--version"
expect_line out "tarnhook_win-acme version $version build on $built (commit $commit)"
check "$(head -n 1 "$work/out")"
program --help
expect_status 0 "--help"
expect_line out "ACME DNS-01 hook for win-acme and ZEB HOLMA"
expect_line out "  tarnhook_win-acme [command]"
check "--help: $(grep -c '' "$work/out") lines"

echo "--- create and delete against the local HOLMA simulator"
start_holma_sim release_user_check
ca=$(field ca)
port=$(field port)
ini_dir=$WINEPREFIX/drive_c/ProgramData/tarnhook
mkdir -p "$ini_dir"
# The sample with its two values filled in, nothing else changed.
"$python" - "$folder/marlo_client.ini.sample" "$ini_dir/marlo_client.ini" \
  "localhost:$port" "$work/token" <<'EOF'
import re, sys
sample, target, base_url, token_file = sys.argv[1:]
text = open(sample, "rb").read().decode("ascii")
token = open(token_file).read().strip()
for key, value in (("base_url", base_url), ("token", token)):
    text, n = re.subn(r"(?m)^%s = [^\r\n]*" % key, "%s = %s" % (key, value), text)
    assert n == 1, "the sample has %d lines %s = ..." % (n, key)
open(target, "wb").write(text.encode("ascii"))
EOF
config='C:\ProgramData\tarnhook\marlo_client.ini'

# The simulator's certificate authority stands in for the public ones: Wine
# reads the host's bundle, so this run sees the simulator's CA in its place.
hook() {
  run unshare --mount /bin/sh -c \
    'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"' \
    sh "$ca" wine cmd.exe /c "C:\\tarnhook\\tarnhook_win-acme.exe" "$@"
  if grep -qF -- "$(cat "$work/token")" "$work/out" "$work/err"; then
    fail "the API token appears in the output"
  fi
}
txt_records() {
  "$python" - "$(field url)/_control/records" "$ca" "_acme-challenge.$domain" <<'EOF'
import json, ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
with urllib.request.urlopen(sys.argv[1], context=ctx, timeout=30) as resp:
    store = json.load(resp)
for r in store["records"]:
    if r["type"] == "TXT" and r["fqdn"] == sys.argv[3]:
        print(r["data"])
EOF
}

hook create --no-dns-wait --config "$config" "$domain" xxx "$value"
expect_status 0 "create"
grep -qF "✨ Using config file $config" "$work/err" ||
  { cat "$work/err" >&2; fail "create did not use $config"; }
[ "$(txt_records)" = "\"$value\"" ] || fail "after create the store holds: $(txt_records)"
check "create: exit status 0, the TXT record is in the store"

hook delete --config "$config" "$domain" xxx "$value"
expect_status 0 "delete"
grep -qF "👍 [$domain] Removed challenge $value" "$work/err" ||
  { cat "$work/err" >&2; fail "delete did not report the removal"; }
[ -z "$(txt_records)" ] || fail "after delete the store holds: $(txt_records)"
check "delete: exit status 0, the TXT record is gone"
echo "release_user_check: the release works as documented"
