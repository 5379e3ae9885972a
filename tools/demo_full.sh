#!/bin/sh
# Runs tarnhook as win-acme would, the full way: `create DOMAIN xxx VALUE`
# (deployment and the DNS propagation wait) and then `delete DOMAIN xxx VALUE`,
# against the local HOLMA simulator and two Knot DNS servers in a private
# network and mount namespace (tools/lib/netns_run.sh; a user namespace when not
# root). The simulator publishes each TXT change into the primary 127.0.0.2,
# which notifies the secondary 127.0.0.3; the system resolver asks the primary.
#
#   tools/demo_full.sh [DOMAIN [VALUE]]     DOMAIN in the zone example.test
#
# The executable is $TARNHOOK_EXE, or build/release/tarnhook_win-acme. The
# wait uses TARNHOOK_DNS_WAIT_BETWEEN and TARNHOOK_DNS_WAIT_AFTER (2s each
# here unless set), so that the command line stays the one win-acme uses.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
lib=$root/tools/lib  # the helpers these scripts run
if [ "${TARNHOOK_IN_NETNS:-}" != 1 ]; then
  exec "$lib/netns_run.sh" "$root/tools/demo_full.sh" "$@"
fi

exe=${TARNHOOK_EXE:-$root/build/release/tarnhook_win-acme}
domain=${1:-www.example.test}
value=${2:-CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc}
zone=example.test.
primary=127.0.0.2
secondary=127.0.0.3
python=/usr/bin/python3

case "$domain." in
  *".$zone" | "$zone") ;;
  *) echo "demo_full: the domain must lie in the zone $zone" >&2; exit 2 ;;
esac
for tool in knotd knotc kdig knsupdate; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "demo_full: $tool is missing (Debian packages knot, knot-dnsutils)" >&2
    exit 1
  fi
done
if [ ! -x "$exe" ]; then
  echo "demo_full: no executable at $exe (build it first, or set TARNHOOK_EXE)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnhook-demo-full.XXXXXX")
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
umask 077

# --- Knot: the primary takes signed dynamic updates and notifies the secondary.
secret=$(head -c 32 /dev/urandom | base64)
printf 'hmac-sha256:demo-update:%s\n' "$secret" > "$work/update.key"
mkdir -p "$work/primary/run" "$work/primary/db" "$work/secondary/run" "$work/secondary/db" \
  "$work/secondary/zones"
cat > "$work/primary/zone.db" <<EOF
\$TTL 1
@ SOA ns1.$zone hostmaster.$zone 1 3600 60 86400 1
@ NS ns1
@ NS ns2
ns1 A $primary
ns2 A $secondary
www A 127.0.0.10
EOF
common_conf() {  # dir address
  cat <<EOF
server:
    rundir: "$1/run"
    listen: $2@53
database:
    storage: "$1/db"
log:
  - target: stderr
    any: warning
EOF
}
{
  common_conf "$work/primary" "$primary"
  cat <<EOF
key:
  - id: demo-update
    algorithm: hmac-sha256
    secret: $secret
remote:
  - id: secondary
    address: $secondary@53
acl:
  - id: update
    address: 127.0.0.0/8
    key: demo-update
    action: update
  - id: transfer
    address: 127.0.0.0/8
    action: transfer
zone:
  - domain: $zone
    file: "$work/primary/zone.db"
    notify: secondary
    acl: [update, transfer]
    zonefile-sync: -1
    journal-content: changes
EOF
} > "$work/primary/knot.conf"
{
  common_conf "$work/secondary" "$secondary"
  cat <<EOF
remote:
  - id: primary
    address: $primary@53
acl:
  - id: notify
    address: 127.0.0.0/8
    action: notify
zone:
  - domain: $zone
    storage: "$work/secondary/zones"
    master: primary
    acl: notify
    zonefile-sync: -1
EOF
} > "$work/secondary/knot.conf"
for side in primary secondary; do
  knotd -c "$work/$side/knot.conf" > "$work/$side/knotd.log" 2>&1 &
  pids="$pids $!"
done
for server in $primary $secondary; do
  tries=0
  until [ -n "$(kdig @"$server" +short +timeout=1 +retry=0 SOA "$zone" 2>/dev/null)" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 150 ]; then
      echo "demo_full: knotd on $server did not come up:" >&2
      cat "$work"/*/knotd.log >&2
      exit 1
    fi
    sleep 0.1
  done
done

# --- The HOLMA simulator, publishing every TXT change into the primary.
on_change=$("$python" -c 'import shlex, sys; print(shlex.join(sys.argv[1:]))' \
  "$python" "$lib/publish_to_knot.py" --server "$primary" --zone "$zone" \
  --key "$work/update.key")
. "$lib/holma_sim_start.sh"
start_holma_sim demo_full --on-change "$on_change"
pids="$pids $sim_pid"

served() {
  echo "--- TXT _acme-challenge.$domain. served ($1)"
  for server in $primary $secondary; do
    printf '  %-10s %s\n' "$server" \
      "$(kdig @"$server" +short +timeout=1 +retry=0 TXT "_acme-challenge.$domain." | tr '\n' ' ')"
  done
}

# The program sees only the credentials file and the wait settings: no token
# or endpoint from the caller's environment, no proxy for the loopback servers.
hook() {
  echo "\$ tarnhook_win-acme $*"
  env -u MARLO_API_TOKEN -u HOLMA_API_TOKEN -u TARNHOOK_APITOKEN \
      -u MARLO_ENDPOINT -u HOLMA_ENDPOINT -u TARNHOOK_ENDPOINT \
      -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
      TARNHOOK_DNS_WAIT_BETWEEN="${TARNHOOK_DNS_WAIT_BETWEEN:-2s}" \
      TARNHOOK_DNS_WAIT_AFTER="${TARNHOOK_DNS_WAIT_AFTER:-2s}" \
      MARLO_CONFIG_FILE="$work/marlo_client.ini" SSL_CERT_FILE="$(field ca)" "$exe" "$@" 2>&1
}

echo "HOLMA simulator at $(field url); Knot primary $primary, secondary $secondary"
served "before"
status=0
hook create "$domain" xxx "$value" || status=$?
echo "(exit status $status)"
served "after create"
status=0
hook delete "$domain" xxx "$value" || status=$?
echo "(exit status $status)"
# The secondary follows the primary's NOTIFY within moments; on a loaded
# machine it may take a few seconds more: wait (bounded) until neither server
# still serves the value, then show what they serve.
gone() {
  for server in $primary $secondary; do
    if kdig @"$server" +short +timeout=1 +retry=0 TXT "_acme-challenge.$domain." 2>/dev/null |
        grep -qF "\"$value\""; then
      return 1
    fi
  done
}
deadline=$(($(date +%s) + 10))
until gone || [ "$(date +%s)" -ge "$deadline" ]; do
  sleep 0.1
done
served "after delete"
