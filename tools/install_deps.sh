#!/bin/sh
# Installs the Debian packages that building and testing tarnhook need, and
# only those that are missing. Needs root (or sudo) when something is missing.
set -eu

packages="
  build-essential cmake git pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  python3 python3-pytest python3-dnslib python3-dnspython python3-cryptography openssl
  ca-certificates
  knot knot-dnsutils iproute2 util-linux time
  pebble lego
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 icoutils osslsigncode
  wine wine64
"
case ${1:-} in
  --no-windows)  # Linux only: no cross compiler, no Wine
    packages=$(echo "$packages" | sed -e 's/g++-mingw-w64-x86-64-posix//' \
      -e 's/binutils-mingw-w64-x86-64//' -e 's/osslsigncode//' -e 's/wine64//' -e 's/wine//') ;;
  --no-wine)  # the Windows build without running it (tools/release.sh)
    packages=$(echo "$packages" | sed -e 's/wine64//' -e 's/wine//') ;;
esac

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# Wine with its recommended packages (its loader and support files); the rest
# without.
wine_missing=$(echo "$missing" | tr ' ' '\n' | grep -E '^wine' | tr '\n' ' ' || true)
other_missing=$(echo "$missing" | tr ' ' '\n' | grep -vE '^wine' | tr '\n' ' ' || true)
# shellcheck disable=SC2086
[ -z "${other_missing## }" ] || $sudo apt-get install -y -q --no-install-recommends $other_missing
# shellcheck disable=SC2086
[ -z "${wine_missing## }" ] || $sudo apt-get install -y -q $wine_missing
