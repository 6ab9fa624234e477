#!/bin/sh
# check-kwhost-page.sh KWHOST PAGE: every command that `kwhost --help` lists,
# and every long option its `kwhost COMMAND --help` names, is described in
# the manual page.
kwhost=$1
page=$2
status=0
commands=$("$kwhost" --help | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "no commands in kwhost --help"; exit 1; }
for c in $commands; do
  if ! grep -Eq "^\.B[IR]? \"?$c( |\"|\$)" "$page"; then
    echo "kwhost $c: no entry in $page"
    status=1
  fi
  for o in $("$kwhost" "$c" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
    escaped=$(printf '%s' "$o" | sed 's/-/\\\\-/g')
    if ! grep -q -- "$escaped" "$page"; then
      echo "kwhost $c $o: not in $page"
      status=1
    fi
  done
done
exit $status
