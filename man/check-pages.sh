#!/bin/sh
# Formats each manual page given with groff (all warnings on) and with man
# (--warnings); any message at all fails the check.
status=0
for page in "$@"; do
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 groff -ww -man -Tutf8 -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf '%s: groff:\n%s\n' "$page" "$out"
    status=1
  fi
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    printf '%s: man:\n%s\n' "$page" "$out"
    status=1
  fi
done
exit $status
