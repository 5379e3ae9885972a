#!/bin/sh
# Signing the release, and checking a signed release as the README describes,
# with a throwaway code-signing CA and a local time-stamp authority:
#
#   tools/lib/wine_run.sh tests/release_sign_check.sh DIR/tarnhook_win-acme-<version>-windows-x64.zip
#
# The zip is an unsigned release (tools/release.sh, as tests/release_twice.sh
# leaves it). tools/release_sign.sh signs it with a time stamp and without,
# and takes a .exe signed elsewhere. The signed .exe verifies against the CA,
# not against another one, and not once one byte is changed; its time stamp
# verifies against the authority's root; without its signature it is the
# unsigned .exe byte for byte; the signed zip's sums match and its other files
# are the unsigned zip's. Signing fails, leaving no zip, with a wrong
# password, a certificate not made for code signing, a chain that does not
# lead to the given root, a time stamp that does not verify or cannot be had,
# a zip signed already, and a .exe signed elsewhere that is another build.
# The password never appears in any output or on any command line, and no
# file of the signing is left behind. The signed .exe runs under Wine.
set -eu

[ $# -eq 1 ] || { echo "usage: tools/lib/wine_run.sh $0 ZIP" >&2; exit 2; }
[ -n "${WINEPREFIX:-}" ] && [ "${TARNHOOK_IN_NETNS:-}" = 1 ] ||
  { echo "release_sign_check: run me through tools/lib/wine_run.sh" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$(basename "$zip")
python=/usr/bin/python3
exe=tarnhook_win-acme.exe
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY TARNHOOK_SIGN_PASSWORD

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnhook-sign-check.XXXXXX")
tsa_pid=
cleanup() {
  if [ -n "$tsa_pid" ]; then
    kill "$tsa_pid" 2>/dev/null || true
    wait "$tsa_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "release_sign_check: $*" >&2
  exit 1
}
check() {
  printf '  %s\n' "$1"
}

# Every openssl, osslsigncode and cmake started from here on leaves its
# command line in $work/argv.log: the password must not be on one.
mkdir "$work/shim"
for tool in openssl osslsigncode cmake; do
  cat >"$work/shim/$tool" <<EOF
#!/bin/sh
printf '%s\n' "$tool \$*" >>"$work/argv.log"
exec $(command -v "$tool") "\$@"
EOF
  chmod +x "$work/shim/$tool"
done
PATH=$work/shim:$PATH
: >"$work/argv.log"

echo "--- a throwaway code-signing CA and a local time-stamp authority"
ca=$work/ca
mkdir "$ca"
(
  cd "$ca"
  # root NAME KEY: a self-signed CA certificate NAME.pem with the key KEY.key.
  root() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$2.key" -out "$1.pem" -days 2 \
      -subj "/CN=tarnhook test code-signing root" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  }
  # leaf NAME USAGE: a certificate for NAME.key under the root, with the
  # extended key usage USAGE.
  leaf() {
    printf '%s\n' "basicConstraints = critical, CA:FALSE" "keyUsage = critical, digitalSignature" \
      "extendedKeyUsage = $2" "subjectKeyIdentifier = hash" "authorityKeyIdentifier = keyid" \
      >"$1.ext"
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
    openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 1 \
      -extfile "$1.ext" -out "$1.pem"
  }
  root root root
  root other other  # the same name, another key
  leaf "tarnhook test publisher" codeSigning
  leaf "tarnhook test web server" serverAuth
  openssl rand -base64 18 >password
  for cert in publisher "web server"; do
    openssl pkcs12 -export -inkey "tarnhook test $cert.key" -in "tarnhook test $cert.pem" \
      -certfile root.pem -passout file:password -out "$(echo "$cert" | tr ' ' -).p12"
  done
  rm -f ./*.key
) >"$work/ca.log" 2>&1 || { cat "$work/ca.log" >&2; fail "could not make the CA"; }
chmod 600 "$ca/password"
password=$(cat "$ca/password")
printf '%s\r\n' "$password" >"$ca/password-crlf"
printf 'not the password\n' >"$ca/wrong-password"

"$python" "$root/tests/servers/timestamp_authority.py" --state-dir "$work/tsa" \
  --ready-file "$work/tsa.json" --max-seconds 900 >"$work/tsa.log" 2>&1 &
tsa_pid=$!
tries=0
while [ ! -s "$work/tsa.json" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$tsa_pid" 2>/dev/null; then
    cat "$work/tsa.log" >&2
    fail "the time-stamp authority did not start"
  fi
  sleep 0.1
done
tsa_field() {
  "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
    "$work/tsa.json" "$1"
}
tsa_url=$(tsa_field url)
tsa_root=$(tsa_field ca)
check "$(osslsigncode --version | head -n 1 | sed 's/, using:$//'), $(openssl version)"

# sign OUT [OPTION...]: tools/release_sign.sh on the unsigned zip into
# $work/OUT, with its own temporary folder; its output in $work/OUT.out and
# $work/OUT.err, its exit status in $status.
sign() {
  out=$1
  shift
  mkdir -p "$work/tmp-$out"
  status=0
  TMPDIR=$work/tmp-$out "$root/tools/release_sign.sh" "$@" --out "$work/$out" "$zip" \
    >"$work/$out.out" 2>"$work/$out.err" || status=$?
  if grep -qF -- "$password" "$work/$out.out" "$work/$out.err" "$work/argv.log"; then
    fail "$out: the password appears in the output or on a command line"
  fi
  [ -z "$(ls -A "$work/tmp-$out")" ] || fail "$out: the signing left files: $(ls -A "$work/tmp-$out")"
}
show() {
  cat "$work/$1.out" "$work/$1.err" >&2
}

echo "--- signing the release"
sign stamped --sign "$ca/publisher.p12" --sign-password-file "$ca/password" \
  --timestamp "$tsa_url" --timestamp-ca "$tsa_root"
[ "$status" -eq 0 ] || { show stamped; fail "signing with a time stamp: exit status $status"; }
[ "$(head -n 1 "$work/stamped.out")" = "$work/stamped/$name" ] ||
  { show stamped; fail "signing did not name the signed zip"; }
[ -s "$work/tsa/requests" ] || fail "the time-stamp authority was not asked"
check "with a password file and a time stamp: $(sed -n 2p "$work/stamped.out")"
TARNHOOK_SIGN_PASSWORD=$password
export TARNHOOK_SIGN_PASSWORD
sign plain --sign "$ca/publisher.p12" --sign-ca "$ca/root.pem"
unset TARNHOOK_SIGN_PASSWORD
[ "$status" -eq 0 ] || { show plain; fail "signing with TARNHOOK_SIGN_PASSWORD: exit status $status"; }
check "with TARNHOOK_SIGN_PASSWORD and --sign-ca, no time stamp"
sign crlf --sign "$ca/publisher.p12" --sign-password-file "$ca/password-crlf"
[ "$status" -eq 0 ] || { show crlf; fail "a password file with CR LF: exit status $status"; }
check "with a password file written on Windows (CR LF)"

# The .exe signed elsewhere (here by osslsigncode itself, as with a key on a
# token) and handed over.
"$python" -m zipfile -e "$zip" "$work/unsigned"
osslsigncode sign -pkcs12 "$ca/publisher.p12" -readpass "$ca/password" -h sha256 \
  -ts "$tsa_url" -in "$work/unsigned/$exe" -out "$work/elsewhere.exe" >/dev/null
sign handed --signed-exe "$work/elsewhere.exe" --sign-ca "$ca/root.pem" --timestamp-ca "$tsa_root"
[ "$status" -eq 0 ] || { show handed; fail "a .exe signed elsewhere: exit status $status"; }
"$python" - "$work/handed/$name" "$exe" "$work/elsewhere.exe" <<'EOF' ||
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.read(sys.argv[2]) == open(sys.argv[3], "rb").read()
EOF
  fail "the zip does not hold the .exe signed elsewhere"
check "with a .exe signed elsewhere (--signed-exe)"

echo "--- the signed zip"
signed=$work/stamped/$name
(cd "$work/stamped" && sha256sum --check --strict "$name.sha256")
"$python" - "$zip" "$signed" "$exe" <<'EOF' || fail "the signed zip differs from the unsigned one"
import sys, zipfile
unsigned, signed, exe = sys.argv[1:]
with zipfile.ZipFile(unsigned) as a, zipfile.ZipFile(signed) as b:
    assert [i.filename for i in a.infolist()] == [i.filename for i in b.infolist()]
    assert [i.date_time for i in a.infolist()] == [i.date_time for i in b.infolist()]
    for info in a.infolist():
        if info.filename not in (exe, "SHA256SUMS"):
            assert a.read(info) == b.read(info.filename), info.filename
    assert a.read(exe) != b.read(exe)
EOF
# As the README has the user unpack a published zip.
cd "$work"
"$python" -m zipfile -e "$signed" published
(cd published && sha256sum --check --strict SHA256SUMS)
check "its .sha256 and SHA256SUMS match; the other files are the unsigned zip's"

echo "--- the signature"
verify() {
  status=0
  osslsigncode verify -in "$@" >"$work/verify.log" 2>&1 || status=$?
}
verify published/$exe -CAfile "$ca/root.pem" -TSA-CAfile "$tsa_root"
[ "$status" -eq 0 ] || { cat "$work/verify.log" >&2; fail "the signed .exe does not verify"; }
page_host=$(sed -n 's/^set(TARNHOOK_RELEASE_PAGE_HOST "\([^"]*\)".*/\1/p' "$root/cmake/build_info.cmake")
for line in "Signature verification: ok" "Timestamp Server Signature verification: ok"; do
  grep -qx "$line" "$work/verify.log" || { cat "$work/verify.log" >&2; fail "no line: $line"; }
done
for text in "Message digest algorithm *: SHA256" "Text description: tarnhook_win-acme\$" \
    "URL description: https://$page_host/p/software/tarnhook\$" "Subject: /CN=tarnhook test publisher\$"; do
  grep -q "$text" "$work/verify.log" || { cat "$work/verify.log" >&2; fail "no line: $text"; }
done
check "verifies against the CA: SHA-256, the program's name and https://$page_host/p/software/tarnhook"
check "the time stamp verifies against the authority's root"
verify published/$exe -CAfile "$ca/root.pem" -TSA-CAfile "$ca/root.pem"
grep -qx "Timestamp Server Signature verification: failed" "$work/verify.log" ||
  { cat "$work/verify.log" >&2; fail "the time stamp verifies against another root"; }
check "the time stamp does not verify against another root"
verify published/$exe -CAfile "$ca/other.pem" -TSA-CAfile "$tsa_root"
[ "$status" -ne 0 ] || { cat "$work/verify.log" >&2; fail "the signature verifies against another CA"; }
check "does not verify against another CA of the same name (exit status $status)"
"$python" -m zipfile -e "$work/plain/$name" plain
verify plain/$exe -CAfile "$ca/root.pem"
[ "$status" -eq 0 ] && grep -qx "Timestamp is not available" "$work/verify.log" ||
  { cat "$work/verify.log" >&2; fail "the release signed without a time stamp"; }
check "signed without --timestamp: verifies, no time stamp"
"$python" - published/$exe tampered.exe <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"build on")  # the version line
data[at] ^= 0x20
open(sys.argv[2], "wb").write(data)
EOF
verify tampered.exe -CAfile "$ca/root.pem" -TSA-CAfile "$tsa_root"
[ "$status" -ne 0 ] || { cat "$work/verify.log" >&2; fail "a changed byte still verifies"; }
grep -q "Calculated message digest.*MISMATCH" "$work/verify.log" ||
  { cat "$work/verify.log" >&2; fail "no digest mismatch reported for a changed byte"; }
check "one byte changed: does not verify, the digest does not match"

echo "--- the signed .exe against the unsigned build (as the README describes)"
osslsigncode remove-signature -in published/$exe -out published-unsigned.exe >/dev/null
cmp published-unsigned.exe "$work/unsigned/$exe" ||
  fail "without its signature the published .exe is not the unsigned one"
check "remove-signature gives back the unsigned .exe byte for byte ($(sha256sum <published-unsigned.exe | cut -c 1-16)…)"

echo "--- signing that fails"
# refuse OUT MESSAGE OPTION...: signing fails with MESSAGE and leaves no zip.
refuse() {
  out=$1 message=$2
  shift 2
  sign "$out" "$@"
  [ "$status" -ne 0 ] || { show "$out"; fail "$out: signing succeeded"; }
  grep -qF -- "$message" "$work/$out.err" || { show "$out"; fail "$out: no message: $message"; }
  [ -z "$(ls -A "$work/$out" 2>/dev/null)" ] || fail "$out: left $(ls "$work/$out")"
  check "$out: $(grep -F -- "$message" "$work/$out.err" | head -n 1)"
}
p12=$ca/publisher.p12
refuse wrong-password "cannot open $p12 with the password given" \
  --sign "$p12" --sign-password-file "$ca/wrong-password"
refuse no-password "give --sign-password-file FILE or set TARNHOOK_SIGN_PASSWORD" --sign "$p12"
refuse web-server "is not made for code signing" \
  --sign "$ca/web-server.p12" --sign-password-file "$ca/password"
refuse other-root "does not verify against $ca/other.pem" \
  --sign "$p12" --sign-password-file "$ca/password" --sign-ca "$ca/other.pem"
refuse other-tsa-root "the time stamp of the signed $exe does not verify against $ca/root.pem" \
  --sign "$p12" --sign-password-file "$ca/password" --timestamp "$tsa_url" --timestamp-ca "$ca/root.pem"
refuse no-tsa "osslsigncode could not sign" \
  --sign "$p12" --sign-password-file "$ca/password" --timestamp "http://127.0.0.1:9/"
"$python" - "$work/unsigned/$exe" "$work/other-build.exe" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[data.index(b"build on")] ^= 0x20
open(sys.argv[2], "wb").write(data)
EOF
osslsigncode sign -pkcs12 "$ca/publisher.p12" -readpass "$ca/password" -h sha256 \
  -in "$work/other-build.exe" -out "$work/other-build-signed.exe" >/dev/null
refuse other-build "is not the unsigned one of $name byte for byte" \
  --signed-exe "$work/other-build-signed.exe" --sign-ca "$ca/root.pem"
mkdir "$work/given"
cp "$signed" "$signed.sha256" "$work/given/"
zip_was=$zip
zip=$work/given/$name
refuse signed-already "is signed already" --sign "$p12" --sign-password-file "$ca/password"
printf 'x' >>"$zip"
refuse changed-zip "does not match its .sha256" --sign "$p12" --sign-password-file "$ca/password"
zip=$zip_was

echo "--- tools/release.sh refuses a key it cannot use before it builds anything"
status=0
"$root/tools/release.sh" --out "$work/release-out" --sign "$p12" \
  --sign-password-file "$ca/wrong-password" >"$work/release.out" 2>&1 || status=$?
[ "$status" -ne 0 ] && grep -qF "cannot open $p12 with the password given" "$work/release.out" ||
  { cat "$work/release.out" >&2; fail "release.sh with a wrong password: exit status $status"; }
! grep -q "^cmake" "$work/argv.log" || fail "release.sh started cmake before it checked the key"
check "a wrong password: $(grep -F "release_sign:" "$work/release.out" | head -n 1)"

echo "--- the signed .exe under Wine"
commit=$(git -C "$root" rev-parse --short=7 HEAD)
version=$(sed -n 's/^set(TARNHOOK_RELEASE_VERSION "\(.*\)")$/\1/p' "$root/cmake/build_info.cmake")
out=$(cd published && wine "./$exe" --version </dev/null 2>&1) ||
  { printf '%s\n' "$out" >&2; fail "the signed .exe did not run"; }
case $out in
  "tarnhook_win-acme version $version build on "*"(commit $commit)"*) ;;
  *) printf '%s\n' "$out" >&2; fail "the signed .exe printed no version line" ;;
esac
check "$(printf '%s\n' "$out" | head -n 1 | tr -d '\r')"
echo "release_sign_check: the signed release is the unsigned one plus a signature that verifies"
