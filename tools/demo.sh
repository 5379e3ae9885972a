#!/bin/sh
# Runs tarnhook as win-acme would, against the local HOLMA simulator:
#   create --no-dns-wait DOMAIN xxx VALUE, then delete DOMAIN xxx VALUE,
# and shows the program's output and the simulator's store before, between
# and after. Usage: tools/demo.sh [DOMAIN [VALUE]]
# The executable is $TARNHOOK_EXE, or build/release/tarnhook_win-acme.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
exe=${TARNHOOK_EXE:-$root/build/release/tarnhook_win-acme}
domain=${1:-www.example.test}
value=${2:-CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc}
python=/usr/bin/python3

if [ ! -x "$exe" ]; then
  echo "demo: no executable at $exe (build it first, or set TARNHOOK_EXE)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnhook-demo.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh token for this run, kept in files only (not on any command line).
umask 077
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$token" > "$work/token"

"$python" "$root/tools/holma_sim.py" --state-dir "$work/holma" --token-file "$work/token" \
  --ready-file "$work/ready.json" --control --quiet > "$work/sim.log" 2>&1 &
sim_pid=$!

tries=0
while [ ! -s "$work/ready.json" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: the simulator did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
  sleep 0.1
done
field() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
  "$work/ready.json" "$1"; }
port=$(field port)
ca=$(field ca)

cat > "$work/marlo_client.ini" <<EOF
endpoint = demo

[demo]
base_url = localhost:$port
token = $token
EOF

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
