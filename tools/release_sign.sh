#!/bin/sh
# Signs the .exe of a Windows release zip with Authenticode and writes the
# signed release:
#
#   tools/release_sign.sh --sign KEY.p12 [--sign-password-file FILE]
#       [--sign-ca FILE] [--timestamp URL [--timestamp-ca FILE]] [--out DIR]
#       DIR/tarnhook_win-acme-<version>-windows-x64.zip
#
# KEY.p12 holds the code-signing key, its certificate and, as a rule, the
# certificates of the CA above it. Its password is the first line of
# --sign-password-file, or else the variable TARNHOOK_SIGN_PASSWORD; it is
# handed to openssl and osslsigncode through a pipe, never as an argument that
# other processes could read, and never written to a file. The signature has a
# SHA-256 digest, the program's name and the release page; with --timestamp
# an RFC 3161 time stamp from that URL.
#
# Right after signing, `osslsigncode verify` checks the signature against the
# root certificates in --sign-ca (PEM), or without it against the CA
# certificates in KEY.p12 (which shows that the chain is complete, not that
# Windows trusts its root), and a time stamp (which --timestamp demands)
# against --timestamp-ca or the system's CA bundle. Then the signature is
# removed again, and what is left must be the unsigned .exe byte for byte. Any
# failure fails the release and leaves no signed zip.
#
# The signed zip (DIR: build/dist-signed) holds the same files, in the same
# order and with the same time, as the unsigned one, with the signed .exe in
# place of the unsigned one and SHA256SUMS and the .sha256 beside it made
# anew (tools/lib/release_zip.py --from). The unsigned zip must have its .sha256
# beside it; both are checked first.
#
#   tools/release_sign.sh --check --sign KEY.p12 [...]
#
# checks only the key: that the password opens it, that its certificate is
# valid now and made for code signing, and that there is a chain to check
# against (tools/release.sh does this before it builds).
#
#   tools/release_sign.sh --signed-exe SIGNED.exe --sign-ca FILE
#       [--timestamp-ca FILE] [--out DIR] UNSIGNED.zip
#
# takes the .exe signed elsewhere, for example with a key on a hardware token
# (osslsigncode's PKCS#11 options, or signtool on Windows), checks it in the
# same way, and makes the signed zip of it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$root/tools/lib  # the helpers these scripts run
python=/usr/bin/python3

usage() {
  echo "usage: tools/release_sign.sh [--check] --sign KEY.p12 [--sign-password-file FILE] [--sign-ca FILE]" >&2
  echo "         [--timestamp URL [--timestamp-ca FILE]] [--out DIR] UNSIGNED.zip" >&2
  echo "       tools/release_sign.sh --signed-exe SIGNED.exe --sign-ca FILE [--timestamp-ca FILE] [--out DIR] UNSIGNED.zip" >&2
  exit 2
}
fail() {
  echo "release_sign: $*" >&2
  exit 1
}

check_only='' key='' signed_exe='' password_file='' sign_ca='' timestamp='' timestamp_ca='' out='' zip=''
while [ $# -gt 0 ]; do
  case $1 in
    --check) check_only=1; shift; continue ;;
    --sign|--signed-exe|--sign-password-file|--sign-ca|--timestamp|--timestamp-ca|--out)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "release_sign: $1 needs a value" >&2; exit 2; } ;;
    -*) usage ;;
    *) [ -z "$zip" ] || usage; zip=$1; shift; continue ;;
  esac
  case $1 in
    --sign) key=$2 ;;
    --signed-exe) signed_exe=$2 ;;
    --sign-password-file) password_file=$2 ;;
    --sign-ca) sign_ca=$2 ;;
    --timestamp) timestamp=$2 ;;
    --timestamp-ca) timestamp_ca=$2 ;;
    --out) out=$2 ;;
  esac
  shift 2
done
[ -n "$key$signed_exe" ] || usage
[ -z "$key" ] || [ -z "$signed_exe" ] || usage
[ -n "$check_only" ] || [ -n "$zip" ] || usage
if [ -n "$signed_exe" ]; then
  [ -z "$check_only$password_file$timestamp" ] ||
    { echo "release_sign: --check, --sign-password-file and --timestamp go with --sign" >&2; exit 2; }
  [ -n "$sign_ca" ] || { echo "release_sign: --signed-exe needs --sign-ca" >&2; exit 2; }
fi
[ -z "$timestamp_ca" ] || [ -n "$timestamp$signed_exe" ] ||
  { echo "release_sign: --timestamp-ca goes with --timestamp" >&2; exit 2; }
case $timestamp in
  ''|http://*|https://*) ;;
  *) echo "release_sign: --timestamp needs an http:// or https:// URL, not $timestamp" >&2; exit 2 ;;
esac
for file in "$key" "$signed_exe" "$password_file" "$sign_ca" "$timestamp_ca"; do
  [ -z "$file" ] || { [ -f "$file" ] && [ -r "$file" ]; } || fail "cannot read $file"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnhook-sign.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

# The password, from the file's first line or the variable (empty counts as
# unset); a CR of a line end written on Windows is not part of it.
nl='
'
cr=$(printf '\r')
password=''
if [ -n "$signed_exe" ]; then
  :
elif [ -n "$password_file" ]; then
  IFS= read -r password <"$password_file" || [ -n "${password:-}" ] ||
    fail "$password_file is empty; it holds the password of $key"
elif [ -n "${TARNHOOK_SIGN_PASSWORD:-}" ]; then
  password=$TARNHOOK_SIGN_PASSWORD
  case $password in
    *"$nl"*) fail "TARNHOOK_SIGN_PASSWORD holds more than one line" ;;
  esac
else
  fail "the password of $key: give --sign-password-file FILE or set TARNHOOK_SIGN_PASSWORD"
fi
password=${password%"$cr"}
[ -n "$password$signed_exe" ] || fail "the password of $key is empty"
# Nothing started from here on needs it in its environment.
unset TARNHOOK_SIGN_PASSWORD

# Runs "$@" with the password on its standard input.
with_password() {
  printf '%s\n' "$password" | "$@"
}
# openssl pkcs12 on KEY.p12; -legacy also opens files made by older tools.
pkcs12() {
  with_password openssl pkcs12 -legacy -in "$key" -passin stdin -nokeys "$@" 2>"$tmp/openssl.err"
}

# --- the key
chain=$sign_ca
chain_text=$sign_ca
if [ -n "$key" ]; then
  pkcs12 -clcerts -out "$tmp/cert.pem" ||
    fail "cannot open $key with the password given: $(head -n 1 "$tmp/openssl.err")"
  grep -q -- '-----BEGIN CERTIFICATE-----' "$tmp/cert.pem" || fail "$key holds no certificate of its own"
  signer=$(openssl x509 -in "$tmp/cert.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
  openssl x509 -in "$tmp/cert.pem" -noout -checkend 0 >/dev/null ||
    fail "the certificate of $key (»$signer«) is not valid now: $(openssl x509 -in "$tmp/cert.pem" -noout -enddate)"
  openssl x509 -in "$tmp/cert.pem" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' ||
    fail "the certificate of $key (»$signer«) is not made for code signing (its extended key usage lacks Code Signing)"
  if [ -z "$sign_ca" ]; then
    chain_text="the CA certificates in $key"
    chain=$tmp/p12-ca.pem
    pkcs12 -cacerts -out "$chain" || fail "cannot read the CA certificates of $key: $(head -n 1 "$tmp/openssl.err")"
    grep -q -- '-----BEGIN CERTIFICATE-----' "$chain" ||
      fail "$key holds no CA certificates to check the signature against; name your CA's root certificate with --sign-ca FILE"
  fi
fi
[ -z "$check_only" ] || exit 0

# --- the unsigned release
name=$(basename "$zip")
case $name in
  *.zip) ;;
  *) fail "$zip is not a .zip file" ;;
esac
[ -f "$zip" ] || fail "no such file: $zip"
[ -f "$zip.sha256" ] || fail "no $zip.sha256 beside the zip"
(cd "$(dirname "$zip")" && sha256sum --check --strict --status "$name.sha256") ||
  fail "$zip does not match its .sha256"
zip=$(cd "$(dirname "$zip")" && pwd)/$name
out=${out:-$root/build/dist-signed}
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ "$out/$name" != "$zip" ] || fail "--out must be another folder than that of the unsigned zip"
signed_zip=$out/$name
rm -f "$signed_zip" "$signed_zip.sha256"

exe=tarnhook_win-acme.exe
"$python" - "$zip" "$exe" "$tmp/unsigned.exe" <<'EOF' || fail "cannot take $exe out of $zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    data = z.read(sys.argv[2])
with open(sys.argv[3], "wb") as f:
    f.write(data)
EOF
if osslsigncode extract-signature -in "$tmp/unsigned.exe" -out "$tmp/old.sig" >/dev/null 2>&1; then
  fail "the $exe in $zip is signed already"
fi

# --- sign (or take the signed .exe), check, and remove the signature again
timestamp_chain_text=${timestamp_ca:-"the system's CA bundle"}
page_host=$(sed -n 's/^set(TARNHOOK_RELEASE_PAGE_HOST "\([^"]*\)".*/\1/p' "$root/cmake/build_info.cmake")
[ -n "$page_host" ] || fail "no TARNHOOK_RELEASE_PAGE_HOST in cmake/build_info.cmake"
if [ -n "$key" ]; then
  set -- -pkcs12 "$key" -readpass /dev/stdin -h sha256 \
    -n tarnhook_win-acme -i "https://$page_host/p/software/tarnhook"
  [ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
  with_password osslsigncode sign "$@" -in "$tmp/unsigned.exe" -out "$tmp/signed.exe" \
    >"$tmp/sign.log" 2>&1 || { cat "$tmp/sign.log" >&2; fail "osslsigncode could not sign $exe"; }
else
  cp "$signed_exe" "$tmp/signed.exe"
fi

set -- -CAfile "$chain"
[ -z "$timestamp_ca" ] || set -- "$@" -TSA-CAfile "$timestamp_ca"
status=0
osslsigncode verify -in "$tmp/signed.exe" "$@" >"$tmp/verify.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -qx 'Signature verification: ok' "$tmp/verify.log"; then
  cat "$tmp/verify.log" >&2
  fail "the signed $exe does not verify against $chain_text"
fi
# A time stamp that does not verify leaves verify's exit status at 0.
if grep -qx 'Timestamp is not available' "$tmp/verify.log"; then
  [ -z "$timestamp" ] || fail "the signed $exe has no time stamp"
  stamped=''
elif grep -qx 'Timestamp Server Signature verification: ok' "$tmp/verify.log"; then
  stamped=1
else
  cat "$tmp/verify.log" >&2
  fail "the time stamp of the signed $exe does not verify against $timestamp_chain_text"
fi

osslsigncode remove-signature -in "$tmp/signed.exe" -out "$tmp/removed.exe" >"$tmp/remove.log" 2>&1 ||
  { cat "$tmp/remove.log" >&2; fail "osslsigncode could not remove the signature again"; }
cmp -s "$tmp/unsigned.exe" "$tmp/removed.exe" ||
  fail "without its signature the signed $exe is not the unsigned one of $name byte for byte"

# --- the signed release
"$python" "$lib/release_zip.py" --from "$zip" --out "$signed_zip" "$exe=$tmp/signed.exe"
if [ -n "$key" ]; then
  echo "release_sign: signed $exe with the certificate of »$signer«${timestamp:+, time-stamped by $timestamp}" >&2
else
  echo "release_sign: took the signed $exe from $signed_exe" >&2
fi
echo "release_sign: it verifies against $chain_text${stamped:+, its time stamp against $timestamp_chain_text}" >&2
echo "release_sign: without its signature it is the unsigned $exe, SHA-256 $(sha256sum <"$tmp/unsigned.exe" | cut -d ' ' -f 1)" >&2
echo "$signed_zip"
cat "$signed_zip.sha256"
