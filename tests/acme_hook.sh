#!/bin/sh
# The DNS step of an ACME client, handed to the program the way win-acme
# hands it over: lego's exec provider runs
#
#   acme_hook.sh present|cleanup _acme-challenge.DOMAIN. VALUE
#
# and this runs `$ACME_HOOK_PROGRAM create DOMAIN _acme-challenge.DOMAIN VALUE`
# (win-acme's default arguments `create {Identifier} {RecordName} {Token}`),
# or `delete` with the same three, and exits with its status. Each call is
# appended to $ACME_HOOK_LOG as one line: the words, then the status.
set -u
case ${1:-} in
  present) op=create ;;
  cleanup) op=delete ;;
  *) echo "acme_hook.sh: unknown step: ${1:-}" >&2; exit 2 ;;
esac
[ $# -eq 3 ] || { echo "acme_hook.sh: expected STEP FQDN VALUE" >&2; exit 2; }
record=${2%.}
identifier=${record#_acme-challenge.}
status=0
"$ACME_HOOK_PROGRAM" "$op" "$identifier" "$record" "$3" || status=$?
printf '%s %s %s %s %d\n' "$op" "$identifier" "$record" "$3" "$status" >>"$ACME_HOOK_LOG"
exit "$status"
