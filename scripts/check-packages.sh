#!/usr/bin/env bash
# Builds the Debian packages (scripts/build-packages.sh), checks them with
# lintian (no error, no warning; overrides carry their reasons), unpacks them
# into a scratch root with dpkg -x and uses them from there as a user would:
# kwhost info and play on the demo song, kwhost players finding the unpacked
# plug-ins, the manual pages, and the embedding example built against the
# unpacked -dev package with pkg-config and with CMake.
# Usage: scripts/check-packages.sh [BUILD-DIR [CMAKE-ARGS...]]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
dir=${1:-build-deb}
shift || true
scripts/build-packages.sh "$dir" "$@"
debs=("$dir"/packages/*.deb)

echo "== lintian"
# Every tag is shown, down to pedantic ones and the overridden (O:) with their
# reasons; an error or warning fails the check.
report=$(lintian --display-info --pedantic --show-overrides "${debs[@]}" 2>&1 |
  grep -v '^running with root privileges' || true)
[ -z "$report" ] || echo "$report"
if grep -q '^[EW]:' <<<"$report"; then
  echo "check-packages: lintian reports errors or warnings" >&2
  exit 1
fi
echo "lintian: no errors, no warnings"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
kwhost=$root/usr/bin/kwhost
fail() { echo "check-packages: $*" >&2; exit 1; }

echo "== kwhost info from the unpacked package"
out=$("$kwhost" info examples/kwmidi_demo.mid)
echo "$out" | head -6
grep -q '^events      316$' <<<"$out" || fail "kwhost info does not show the demo song's 316 events"

echo "== kwhost players from the unpacked package"
out=$("$kwhost" players)
echo "$out"
for p in mpu401 serial rtmidi extern mmos2; do
  grep -qx " *$root/usr/lib/$multiarch/kwmidi/kwplay_$p.so" <<<"$out" ||
    fail "kwhost players does not find the unpacked $p plug-in"
done

echo "== kwhost play (live monitor) from the unpacked package"
out=$("$kwhost" play examples/kwmidi_demo.mid --from 9:1:0 </dev/null)
grep -q "kwplay_serial.so" <<<"$out" || fail "kwhost play did not load the unpacked serial plug-in"
grep -q "ch 10 note on" <<<"$out" || fail "kwhost play showed no notes"
echo "$out" | grep -m3 "note on"

echo "== manual pages"
for page in "$root"/usr/share/man/man*/*.gz; do
  msgs=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$msgs" ] || fail "$page: $msgs"
  echo "${page#"$root"}: no warnings"
done

echo "== embedding example against the unpacked kwmidi-dev"
work=$root/work
mkdir -p "$work"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig
flags=$(pkg-config --cflags --libs kwmidi)
echo "pkg-config: $flags"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror examples/song_length.c -o "$work/song_length" $flags
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
out=$(LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$work/song_length" examples/kwmidi_demo.mid)
echo "$out"
grep -q ': 316 events in 4 tracks, 17.810 s, 8 measures 3 beats 88 ticks$' <<<"$out" ||
  fail "song_length built with pkg-config gives a wrong result"

mkdir -p "$work/app"
cat >"$work/app/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(kwmidi 0.2 REQUIRED)
add_executable(song_length $top/examples/song_length.c)
target_link_libraries(song_length PRIVATE kwmidi::kwmidi)
CMAKE
cmake -S "$work/app" -B "$work/app-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/app-build" >/dev/null
out=$(LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$work/app-build/song_length" examples/kwmidi_demo.mid)
grep -q ': 316 events in 4 tracks' <<<"$out" || fail "song_length built with CMake gives a wrong result"
echo "find_package(kwmidi): $out"
echo "== packages checked"
