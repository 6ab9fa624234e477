#!/usr/bin/env bash
# Runs the pipeline fuzzer for a while from the project's seed corpus.
#   fuzz/run.sh <build-dir> <seconds>
# Fails when the fuzzer finds a crash, a leak, undefined behaviour, a hang, or
# a single allocation of 64 MB or more (no input of 64 KB needs one).
# The growing corpus and any crash artifacts stay in the build directory.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
fuzzer="$build/bin/fuzz_pipeline"
if [ ! -x "$fuzzer" ]; then
  echo "run.sh: $fuzzer not found (configure with CC=clang CXX=clang++ -DKW_FUZZ=ON and build)" >&2
  exit 2
fi
work="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$work" "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
status=0
"$fuzzer" "$work" "$here/seeds" -dict="$here/midi.dict" \
  -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=64 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run.sh: the fuzzer failed (exit $status); reproducers in $artifacts:" >&2
  ls -l "$artifacts" >&2 || true
  exit 1
fi
echo "run.sh: no crash, leak or undefined behaviour in ${seconds}s"
