#!/bin/sh
# Runs a command inside a private user, network and mount namespace: only a
# loopback interface (127.0.0.0/8 all local), /etc/resolv.conf replaced by a
# private file that the tests may rewrite ($TARNHOOK_RESOLV_CONF),
# /etc/gai.conf, the resolver's order of addresses, by an empty one that they
# may rewrite too ($TARNHOOK_GAI_CONF), and a private, empty lock folder over
# /run/lock (where the program keeps the lock files of its turns at the API).
# Nothing the command does reaches the machine's network, its resolver or the
# lock files of other runs.
set -eu
if [ "${TARNHOOK_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
exec unshare --user --map-root-user --net --mount -- sh -c '
  set -eu
  ip link set lo up
  conf=$(mktemp -d)/resolv.conf
  printf "nameserver 127.0.0.2\noptions timeout:1 attempts:1\n" > "$conf"
  mount --bind "$conf" /etc/resolv.conf
  if [ -d /run/lock ]; then
    locks=$(mktemp -d)
    chmod 1777 "$locks"
    mount --bind "$locks" /run/lock
  fi
  gai=$(dirname "$conf")/gai.conf
  : > "$gai"
  if [ -f /etc/gai.conf ]; then
    mount --bind "$gai" /etc/gai.conf
    export TARNHOOK_GAI_CONF="$gai"
  fi
  export TARNHOOK_RESOLV_CONF="$conf" TARNHOOK_IN_NETNS=1
  exec "$@"
' sh "$@"
