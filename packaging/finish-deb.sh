#!/bin/sh
# finish-deb.sh PACKAGE.deb [SYMBOLS]: finishes a .deb that cpack made, as
# debhelper would: strips the .comment and .note sections from the ELF files,
# drops the maintainer scripts that only run ldconfig (the triggers file does
# that), adds a symbols file made by dpkg-gensymbols from SYMBOLS (the list
# of exports kept in the repository; an export missing from the libraries
# fails the build) when the package holds versioned libraries, and rebuilds
# the md5sums and the package in place.
set -eu
deb=$1
symbols=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/root"
cd "$work/root"
find . -path ./DEBIAN -prune -o -type f -print | while read -r f; do
  case $(file -b "$f") in
    ELF*) strip --remove-section=.comment --remove-section=.note "$f" ;;
  esac
done
for script in postinst postrm; do
  if [ -f "DEBIAN/$script" ] && [ "$(grep -cv '^$\|^#!\|^set -e$\|^if \[ "$1" = "[a-z]*" \]; then$\|^	ldconfig$\|^fi$' "DEBIAN/$script")" -eq 0 ]; then
    rm "DEBIAN/$script"
  fi
done
if [ -n "$symbols" ] && ls usr/lib/*/lib*.so.* >/dev/null 2>&1; then
  package=$(sed -n 's/^Package: //p' DEBIAN/control)
  version=$(sed -n 's/^Version: //p' DEBIAN/control)
  (cd .. && dpkg-gensymbols -q -c1 -p"$package" -Proot -v"$version" -I"$symbols" \
    -Oroot/DEBIAN/symbols)
  chmod 644 DEBIAN/symbols
fi
find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort | xargs -r md5sum > DEBIAN/md5sums
chmod 644 DEBIAN/md5sums
cd "$work"
dpkg-deb --root-owner-group -Zxz -b root "$deb" >/dev/null
