#!/bin/sh
# Runs tarnhook as win-acme would, against the local HOLMA simulator:
#   create --no-dns-wait DOMAIN xxx VALUE, then delete DOMAIN xxx VALUE,
# and shows the program's output and the simulator's store before, between
# and after. Usage: tools/demo.sh [DOMAIN [VALUE]]
# The executable is $TARNHOOK_EXE, or build/release/tarnhook_win-acme.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
lib=$root/tools/lib  # the helpers these scripts run
exe=${TARNHOOK_EXE:-$root/build/release/tarnhook_win-acme}
domain=${1:-www.example.test}
value=${2:-CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc}
python=/usr/bin/python3

if [ ! -x "$exe" ]; then
  echo "demo: no executable at $exe (build it first, or set TARNHOOK_EXE)" >&2
  exit 1
fi

. "$lib/holma_sim_start.sh"
make_sim_work_dir tarnhook-demo

umask 077
start_holma_sim demo
ca=$(field ca)

show_store() {
  echo "--- HOLMA simulator store ($1)"
  "$python" - "$(field url)/_control/records" "$ca" <<'EOF'
import json, ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
with urllib.request.urlopen(sys.argv[1], context=ctx, timeout=30) as resp:
    store = json.load(resp)
for f in store["fqdns"]:
    print("  FQDN  %-40s %s" % (f["value"], f["type"]))
for r in store["records"]:
    print("  %-5s %-40s %s" % (r["type"], r["fqdn"], r["data"]))
if not store["fqdns"] and not store["records"]:
    print("  (empty)")
EOF
}

# The program sees only the credentials file: no token, endpoint, other
# credentials file or API version from the caller's environment (the
# TARNHOOK_ variables would win over MARLO_CONFIG_FILE), no proxy for the
# loopback simulator.
hook() {
  echo "\$ tarnhook_win-acme $*"
  env -u MARLO_API_TOKEN -u HOLMA_API_TOKEN -u TARNHOOK_APITOKEN \
      -u MARLO_ENDPOINT -u HOLMA_ENDPOINT -u TARNHOOK_ENDPOINT \
      -u TARNHOOK_CONFIG -u HOLMA_CONFIG_FILE \
      -u MARLO_API_VERSION -u HOLMA_API_VERSION -u TARNHOOK_APIVERSION \
      -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
      MARLO_CONFIG_FILE="$work/marlo_client.ini" SSL_CERT_FILE="$ca" "$exe" "$@"
}

echo "HOLMA simulator listening on $(field url)"
show_store "before"
hook create --no-dns-wait "$domain" xxx "$value"
show_store "after create"
hook delete "$domain" xxx "$value"
show_store "after delete"
