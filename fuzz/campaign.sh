#!/usr/bin/env bash
# A long fuzzing campaign: runs the named targets (all when none are named) in
# turn, <seconds> of wall time each per round, at the lowest priority, until
# <work-dir>/stop exists.  Each target's corpus grows in <work-dir>/<target>;
# <work-dir>/cpu.log gets one line per run: target, user+system CPU seconds,
# executions, coverage, features.
#   fuzz/campaign.sh <build-dir> <work-dir> <seconds> [target...]
# Afterwards, fold what was found into the kept corpus with
#   build-fuzz/bin/fuzz_<target> -merge=1 fuzz/corpus/<target> <work-dir>/<target>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 3 ]; then
  echo "usage: $0 <build-dir> <work-dir> <seconds> [target...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
mkdir -p "$2"
work="$(cd "$2" && pwd)"
seconds="$3"
shift 3
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && mapfile -t wanted < <("$here/run.sh" --list)
while [ ! -e "$work/stop" ]; do
  for name in "${wanted[@]}"; do
    [ -e "$work/stop" ] && break
    log="$work/$name.last.log"
    # run.sh copies nothing into the kept corpus; the work corpus is the build's.
    rm -rf "$work/build-$name" && mkdir -p "$work/build-$name/bin"
    ln -sf "$build/bin/fuzz_$name" "$work/build-$name/bin/"
    mkdir -p "$work/$name"
    mkdir -p "$work/build-$name/fuzz-corpus"
    ln -sfn "$work/$name" "$work/build-$name/fuzz-corpus/$name"
    # Starved of CPU at the lowest priority, an input may take long in wall time.
    KW_FUZZ_TIMEOUT=120 /usr/bin/time -f "%U %S" -o "$work/$name.time" \
      nice -n 19 "$here/run.sh" "$work/build-$name" "$seconds" "$name" >"$log" 2>&1
    status=$?
    read -r user sys < <(tail -1 "$work/$name.time") || true
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    echo "$name $(echo "$user + $sys" | bc) ${execs:-0} ${cov:-0} ${ft:-0} exit=$status $(date +%T)" >>"$work/cpu.log"
    if [ "$status" -ne 0 ]; then
      mkdir -p "$work/found"
      cp "$log" "$work/found/$name-$(date +%H%M%S).log"
      cp "$work/build-$name/fuzz-artifacts/"* "$work/found/" 2>/dev/null
    fi
  done
done
