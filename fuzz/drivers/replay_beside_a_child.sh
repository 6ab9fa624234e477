#!/bin/sh
# Runs a driver's replay with a child of its own that no player started and
# that runs until the replay has ended, as the sanitizers' symbolizer does
# beside a fuzzer: the rig must not wait for it.
#   replay_beside_a_child.sh <replay program> <file-or-folder>...
set -eu
dir=$(mktemp -d)
mkfifo "$dir/end"
exec 5<>"$dir/end"  # holds the pipe open, so that the two opens below do not block
exec 6<"$dir/end" 7>"$dir/end" 5>&-
rm -rf "$dir"
# The child reads until the last writer, the replay on descriptor 7, has gone.
cat <&6 >/dev/null 7>&- &
exec "$@" 6<&-
