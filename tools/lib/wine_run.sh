#!/bin/sh
# Runs a command with a fresh Wine prefix, inside the private network namespace
# of tools/lib/netns_run.sh:
#
#   tools/lib/wine_run.sh [--exe PATH.exe]... COMMAND [ARGS...]
#
# The prefix lives in a temporary directory made for this run and removed
# afterwards; a persistent wineserver keeps each start of the program quick.
# Each --exe gets a wrapper script in $TARNHOOK_WINE_BIN that runs it under
# Wine; a wrapper has its .exe's own file name, so the program's version line
# and the test suite's expectations agree. TARNHOOK_EXE names the wrapper of
# the first (tests/conftest.py takes it as the default of --exe) and
# TARNHOOK_WINDOWS_EXE that .exe itself; $TARNHOOK_WINE_BIN/wine_exec
# PATH.exe ARGS... runs any other .exe the same way:
#
#   tools/lib/wine_run.sh --exe build/mingw/tarnhook_win-acme.exe \
#       /usr/bin/python3 -m pytest -q tests
#
# HTTPS under Wine: Wine's crypt32 takes the trusted roots from the host's
# /etc/ssl/certs/ca-certificates.crt, read by every process as it starts.
# SSL_CERT_FILE names the trusted roots of the Linux build (as with OpenSSL
# tools); the wrapper gives the .exe the same roots by running Wine in a mount
# namespace of its own in which that file is bind-mounted over the host
# bundle. Certificate verification stays on throughout.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
if [ "${TARNHOOK_IN_NETNS:-}" != 1 ]; then
  exec "$here/netns_run.sh" "$0" "$@"
fi

exes=
while [ "${1:-}" = --exe ]; do
  [ $# -ge 2 ] || { echo "wine_run.sh: --exe needs a path" >&2; exit 2; }
  [ -f "$2" ] || { echo "wine_run.sh: no such file: $2" >&2; exit 2; }
  exes="$exes $(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
  shift 2
done
[ $# -ge 1 ] || { echo "usage: wine_run.sh [--exe PATH.exe]... COMMAND [ARGS...]" >&2; exit 2; }
wine=$(command -v wine) || { echo "wine_run.sh: wine is not installed" >&2; exit 2; }
unshare=$(command -v unshare) mount=$(command -v mount)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnhook-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
       DISPLAY= WAYLAND_DISPLAY=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh 64-bit prefix, without Mono or Gecko and without any window. On a
# busy machine wineboot now and then fails to start one of its own programs
# ("ShellExecuteEx failed"); it gets three tries, each on a fresh prefix.
tries=0
until wineboot -i >"$work/wineboot.log" 2>&1 && wineserver -w; do
  tries=$((tries + 1))
  if [ "$tries" -ge 3 ]; then
    cat "$work/wineboot.log" >&2
    echo "wine_run.sh: wineboot failed" >&2
    exit 2
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
done
# A persistent server with its system processes (services, device drivers)
# started here, with their output going nowhere: started by the first test's
# program instead, they would hold that test's output pipes open.
wineserver -p
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

mkdir -p "$work/bin"
# wine_exec PATH.exe [ARGS...] runs any .exe as the wrappers below run theirs.
cat >"$work/bin/wine_exec" <<EOF
#!/bin/sh
# Runs the .exe named first under Wine (made by tools/lib/wine_run.sh), in
# this run's prefix whatever the caller's environment.
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine hands HOME to Windows programs only as WINEHOME; give it the Windows
# form of the path (drive Z: is the Unix root).
if [ -n "\${HOME:-}" ]; then
  WINEHOME="Z:\$(printf '%s' "\$HOME" | tr / '\\\\\\\\')"
  export WINEHOME
fi
if [ -n "\${SSL_CERT_FILE:-}" ]; then
  [ -f "\$SSL_CERT_FILE" ] || { echo "wine wrapper: no such file: \$SSL_CERT_FILE" >&2; exit 125; }
  exec "$unshare" --mount /bin/sh -c '"\$1" --bind "\$2" /etc/ssl/certs/ca-certificates.crt && shift 2 && exec "\$@"' \\
    sh "$mount" "\$SSL_CERT_FILE" "$wine" "\$@"
fi
exec "$wine" "\$@"
EOF
chmod +x "$work/bin/wine_exec"
for exe in $exes; do
  wrapper="$work/bin/$(basename "$exe")"
  cat >"$wrapper" <<EOF
#!/bin/sh
# Runs $(basename "$exe") under Wine (made by tools/lib/wine_run.sh).
# A copy of this wrapper under another name runs the .exe under that name.
target="$exe"
name=\$(basename "\$0")
if [ "\$name" != "$(basename "$exe")" ]; then
  dir=\$(mktemp -d "$work/renamed.XXXXXX")
  ln -s "$exe" "\$dir/\$name"
  target="\$dir/\$name"
fi
exec "$work/bin/wine_exec" "\$target" "\$@"
EOF
  chmod +x "$wrapper"
  if [ -z "${first_exe:-}" ]; then
    first_exe=$exe
    export TARNHOOK_EXE="$wrapper" TARNHOOK_WINDOWS_EXE="$exe"
  fi
done
export TARNHOOK_WINE_BIN="$work/bin"

"$@"
