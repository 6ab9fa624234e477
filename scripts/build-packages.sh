#!/usr/bin/env bash
# Builds the Debian packages kwmidi and kwmidi-dev into build-deb/packages/
# (or <dir>/packages): a tree configured for /usr with Debian's build flags,
# all hardening included; cpack strips the binaries.  Extra cmake arguments
# may follow the folder, e.g. the ccache launchers.
#   scripts/build-packages.sh [--configure] [DIR [CMAKE-ARGS...]]
# --configure only configures DIR that way (no tests or benchmarks unless the
# arguments turn them on): scripts/test-all.sh builds and tests its normal tree
# so, then packages that same tree, with no second compile.  Configuring a tree
# again with the same arguments changes nothing in it.
set -euo pipefail
cd "$(dirname "$0")/.."
configure_only=0
if [ "${1:-}" = "--configure" ]; then
  configure_only=1
  shift
fi
dir=${1:-build-deb}
shift || true
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKW_WERROR=ON -DKW_TESTS=OFF -DKW_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" "$@"
[ "$configure_only" -eq 0 ] || exit 0
rm -rf "$dir/packages"
cmake --build "$dir" -j "$(nproc)" --target package
ls "$dir"/packages/*.deb
