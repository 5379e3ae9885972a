#!/bin/sh
# The release is reproducible: builds it twice with tools/release.sh, from two
# fresh clones of HEAD in two folders, a few seconds apart, with different
# umask, time zone and locale, and compares the .exe and the zip byte for byte;
# neither .exe may hold the path of its checkout or build folder.
#
#   tests/release_twice.sh DIR
#
# leaves the first build's zip and .sha256 in DIR and prints both builds'
# SHA-256. Only committed work is built: changes not committed are not in the
# clones.
set -eu
[ $# -eq 1 ] || { echo "usage: tests/release_twice.sh DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dist=$(cd "$1" && pwd)
commit=$(git -C "$root" rev-parse HEAD)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnhook-release-twice.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

fail() {
  echo "release_twice: $*" >&2
  exit 1
}

# build NAME CHECKOUT UMASK TZ LOCALE: a clone of the commit in CHECKOUT,
# released into $work/NAME.
build() {
  mkdir -p "$(dirname "$2")"
  git clone -q --no-hardlinks "$root" "$2"
  git -C "$2" checkout -q --detach "$commit"
  echo "--- release build $1: $2 (umask $3, TZ=$4, LC_ALL=$5)"
  (umask "$3" && TZ=$4 LC_ALL=$5 "$2/tools/release.sh" --out "$work/$1") >"$work/$1.log" 2>&1 ||
    { cat "$work/$1.log" >&2; fail "build $1 failed"; }
  exe=$2/build/windows-release/tarnhook_win-acme.exe
  for path in "$2" "$2/build/windows-release"; do
    if grep -qaF "$path" "$exe"; then
      fail "$exe holds the path $path"
    fi
  done
}

first=$work/a/src
second=$work/second-checkout-in-a-longer-folder/tarnhook
build a "$first" 022 UTC C
sleep 3
build b "$second" 077 'NZST-12NZDT,M9.5.0,M4.1.0/3' C.UTF-8

status=0
same() {
  sha256sum "$1" "$2" | sed "s|$work/||"
  cmp "$1" "$2" || status=1
}
same "$first/build/windows-release/tarnhook_win-acme.exe" \
     "$second/build/windows-release/tarnhook_win-acme.exe"
same "$(echo "$work"/a/*.zip)" "$(echo "$work"/b/*.zip)"
[ "$status" -eq 0 ] || fail "the two builds differ"
cp "$work"/a/*.zip "$work"/a/*.zip.sha256 "$dist/"
echo "release_twice: both builds are byte-identical"
