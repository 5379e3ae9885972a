#!/bin/sh
# Builds the Windows release from the commit that is checked out:
#
#   tools/release.sh [--out DIR] [--allow-dirty]
#       [--sign KEY.p12 [--sign-password-file FILE] [--sign-ca FILE]
#        [--timestamp URL [--timestamp-ca FILE]]]
#
# writes DIR/tarnhook_win-acme-<version>-windows-x64.zip and its .sha256
# (DIR: build/dist). The same commit gives the same bytes wherever and
# whenever it is built on the same Debian 12 packages: the build time is the
# commit time (SOURCE_DATE_EPOCH), the commit id comes from git, the build
# directory is made afresh, compiler and linker flags from the environment are
# ignored, and neither the .exe nor the zip keeps a path, a time or a
# permission of this machine. tests/release_twice.sh proves it.
#
# A checkout with uncommitted changes to tracked files would give a zip that
# no commit matches, so it is refused; --allow-dirty builds it anyway, for a
# trial.
#
# With --sign the .exe in the zip is signed with Authenticode by
# tools/release_sign.sh, which explains the other options; the password comes
# from --sign-password-file or TARNHOOK_SIGN_PASSWORD. The key is checked
# before the build, the signature right after signing. The unsigned zip, the
# one that follows from the commit, stays in build/windows-release/unsigned.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

out=$root/build/dist
allow_dirty=
sign_key='' sign_password_file='' sign_ca='' timestamp='' timestamp_ca=''
while [ $# -gt 0 ]; do
  case $1 in
    --sign|--sign-password-file|--sign-ca|--timestamp|--timestamp-ca)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "release.sh: $1 needs a value" >&2; exit 2; } ;;
  esac
  case $1 in
    --out) [ $# -ge 2 ] || { echo "release.sh: --out needs a directory" >&2; exit 2; }
           out=$2; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    --sign) sign_key=$2; shift 2 ;;
    --sign-password-file) sign_password_file=$2; shift 2 ;;
    --sign-ca) sign_ca=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    --timestamp-ca) timestamp_ca=$2; shift 2 ;;
    *) echo "usage: tools/release.sh [--out DIR] [--allow-dirty]" >&2
       echo "         [--sign KEY.p12 [--sign-password-file FILE] [--sign-ca FILE] [--timestamp URL [--timestamp-ca FILE]]]" >&2
       exit 2 ;;
  esac
done
if [ -z "$sign_key" ] && [ -n "$sign_password_file$sign_ca$timestamp$timestamp_ca" ]; then
  echo "release.sh: --sign-password-file, --sign-ca, --timestamp and --timestamp-ca go with --sign" >&2
  exit 2
fi
build=$root/build/windows-release
mkdir -p "$out"
out=$(cd "$out" && pwd)
case $out/ in
  "$build"/*) echo "release.sh: --out must lie outside $build, which is made afresh" >&2; exit 2 ;;
esac

tools/install_deps.sh --no-wine

# release_sign ARGS...: tools/release_sign.sh with the signing options.
release_sign() {
  tools/release_sign.sh "$@" --sign "$sign_key" \
    ${sign_password_file:+--sign-password-file "$sign_password_file"} \
    ${sign_ca:+--sign-ca "$sign_ca"} ${timestamp:+--timestamp "$timestamp"} \
    ${timestamp_ca:+--timestamp-ca "$timestamp_ca"}
}
# A key that cannot sign fails the release now, not after the build.
[ -z "$sign_key" ] || release_sign --check

if ! git rev-parse --verify -q HEAD >/dev/null; then
  echo "release.sh: $root is not a git checkout with a commit; the build time and the commit id come from git" >&2
  exit 1
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  if [ -z "$allow_dirty" ]; then
    echo "release.sh: the checkout has uncommitted changes; commit them first (or pass --allow-dirty for a trial build)" >&2
    git status --short --untracked-files=no >&2
    exit 1
  fi
  echo "release.sh: warning: uncommitted changes are built in; this zip matches no commit" >&2
fi

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
# CMake would take these as the first flags of a new build directory.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS

version=$(sed -n 's/^set(TARNHOOK_RELEASE_VERSION "\(.*\)")$/\1/p' cmake/build_info.cmake)
zip=$out/tarnhook_win-acme-$version-windows-x64.zip
dist=$out
[ -z "$sign_key" ] || dist=$build/unsigned
rm -rf "$build" "$zip" "$zip.sha256"
# The build gets no password in its environment.
(
  unset TARNHOOK_SIGN_PASSWORD
  cmake --preset windows-release -DTARNHOOK_DIST_DIR="$dist" >/dev/null
  cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target release_zip >/dev/null
)

unsigned=$dist/$(basename "$zip")
[ -f "$unsigned" ] || { echo "release.sh: the build made no $unsigned" >&2; exit 1; }
if [ -n "$sign_key" ]; then
  echo "release.sh: unsigned: $(cat "$unsigned.sha256")" >&2
  release_sign --out "$out" "$unsigned" >/dev/null
fi
echo "$zip"
cat "$zip.sha256"
