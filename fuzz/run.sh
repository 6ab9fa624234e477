#!/usr/bin/env bash
# Runs fuzz targets for a while, each from its kept corpus.
#   fuzz/run.sh [--parallel N] [--runs R] <build-dir> <seconds> [target...]
# <seconds> is each target's share; with no targets named, every target runs
# (see `fuzz/run.sh --list`).  --parallel N runs N targets at a time (each
# one's output is shown when it ends); --runs R also ends each run after R
# inputs (the kept corpus is always read first).  Fails when a fuzzer finds a crash, a leak,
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
parallel=1
runs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --parallel) parallel="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) break ;;
  esac
done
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
# run_one NAME: one target's run, its output in $logs/NAME.log (and shown
# as it comes when the targets run one at a time); exit status of the fuzzer.
run_one() {
  local name=$1 line corpus dict maxlen timeout fuzzer work status=0
  line="$(targets | awk -v n="$name" '$1 == n')"
  read -r _ corpus dict maxlen timeout <<<"$line"
  fuzzer="$build/bin/fuzz_$name"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -max_len="$maxlen" -timeout="${KW_FUZZ_TIMEOUT:-$timeout}"
    -rss_limit_mb=2560 -malloc_limit_mb=64 -print_final_stats=1
    -artifact_prefix="$artifacts/$name-")
  [ "$dict" != "-" ] && options+=(-dict="$here/$dict")
  [ -n "$runs" ] && options+=(-runs="$runs")
  if [ "$parallel" -le 1 ]; then
    echo "== fuzz_$name for ${seconds}s"
    "$fuzzer" "${options[@]}" "$work" "$here/$corpus" 2>&1 | tee "$logs/$name.log" ||
      status=${PIPESTATUS[0]}
  else
    "$fuzzer" "${options[@]}" "$work" "$here/$corpus" >"$logs/$name.log" 2>&1 || status=$?
  fi
  return "$status"
}

for name in "${wanted[@]}"; do
  if [ -z "$(targets | awk -v n="$name" '$1 == n')" ]; then
    echo "run.sh: no target $name" >&2
    exit 2
  fi
  if [ ! -x "$build/bin/fuzz_$name" ]; then
    echo "run.sh: $build/bin/fuzz_$name not found (configure with CC=clang CXX=clang++ -DKW_FUZZ=ON and build)" >&2
    exit 2
  fi
done
failed=()
declare -A running=()
# reap: waits for one running target (any), reports it.
reap() {
  local pid name status=0
  wait -n -p pid "${!running[@]}" || status=$?
  name=${running[$pid]}
  unset "running[$pid]"
  echo "== fuzz_$name for ${seconds}s (exit $status)"
  tail -n 12 "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "run.sh: fuzz_$name failed (exit $status)" >&2
    failed+=("$name")
  fi
}
for name in "${wanted[@]}"; do
  if [ "$parallel" -le 1 ]; then
    status=0
    run_one "$name" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "run.sh: fuzz_$name failed (exit $status)" >&2
      failed+=("$name")
    fi
    continue
  fi
  while [ "${#running[@]}" -ge "$parallel" ]; do reap; done
  run_one "$name" &
  running[$!]=$name
done
while [ "${#running[@]}" -gt 0 ]; do reap; done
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
