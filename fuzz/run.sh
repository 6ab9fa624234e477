#!/usr/bin/env bash
# Runs fuzz targets for a while, each from its kept corpus.
#   fuzz/run.sh <build-dir> <seconds> [target...]
# <seconds> is each target's share; with no targets named, every target runs
# (see `fuzz/run.sh --list`).  Fails when a fuzzer finds a crash, a leak,
# undefined behaviour, a failed expectation, a hang, or a single allocation of
# 64 MB or more.  The kept corpus is not changed: new inputs go to
# <build-dir>/fuzz-corpus/<target>, crash artifacts to <build-dir>/fuzz-artifacts,
# each target's output to <build-dir>/fuzz-logs/<target>.log; a failing
# target's report is shown again at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# target  kept corpus            dictionary              max_len  timeout(s)
targets() {
  cat <<'TABLE'
pipeline      seeds                    midi.dict               65536  20
mci_command   corpus/mci_command       dict/mci_command.dict   2048   20
play_args     corpus/play_args         dict/play_args.dict     1024   10
play_options  corpus/play_options      dict/play_options.dict  1024   10
elf_section   corpus/elf_section       dict/elf_section.dict   4096   10
midi_stream   corpus/midi_stream       dict/midi_stream.dict   4096   10
packed_get    corpus/packed_get        -                       4096   10
drive_mpu401  corpus/drive_mpu401      -                       512    30
drive_serial  corpus/drive_serial      -                       512    30
drive_rtmidi  corpus/drive_rtmidi      -                       512    30
drive_extern  corpus/drive_extern      -                       512    30
drive_mmos2   corpus/drive_mmos2       -                       512    30
TABLE
}

if [ "${1:-}" = "--list" ]; then
  targets | awk '{print $1}'
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 <build-dir> <seconds> [target...]   ($0 --list names the targets)" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
  mapfile -t wanted < <(targets | awk '{print $1}')
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
mkdir -p "$artifacts" "$logs"
failed=()
for name in "${wanted[@]}"; do
  line="$(targets | awk -v n="$name" '$1 == n')"
  if [ -z "$line" ]; then
    echo "run.sh: no target $name" >&2
    exit 2
  fi
  read -r _ corpus dict maxlen timeout <<<"$line"
  fuzzer="$build/bin/fuzz_$name"
  if [ ! -x "$fuzzer" ]; then
    echo "run.sh: $fuzzer not found (configure with CC=clang CXX=clang++ -DKW_FUZZ=ON and build)" >&2
    exit 2
  fi
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -max_len="$maxlen" -timeout="${KW_FUZZ_TIMEOUT:-$timeout}"
    -rss_limit_mb=2560 -malloc_limit_mb=64 -print_final_stats=1
    -artifact_prefix="$artifacts/$name-")
  [ "$dict" != "-" ] && options+=(-dict="$here/$dict")
  echo "== fuzz_$name for ${seconds}s"
  status=0
  "$fuzzer" "${options[@]}" "$work" "$here/$corpus" 2>&1 | tee "$logs/$name.log" ||
    status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "run.sh: fuzz_$name failed (exit $status)" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  # The reports again, last, where a log's tail shows them: what failed,
  # where, and the input, without the progress lines.
  for name in "${failed[@]}"; do
    echo "== what fuzz_$name reported ($logs/$name.log)" >&2
    grep -av -e '^#[0-9]' -e '^INFO:' -e '^	' "$logs/$name.log" | tail -n 60 >&2 || true
  done
  echo "run.sh: failed: ${failed[*]}; reproducers in $artifacts:" >&2
  ls -l "$artifacts" >&2 || true
  exit 1
fi
echo "run.sh: no crash, leak, failed expectation or undefined behaviour in ${wanted[*]}"
