#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   normal     a build with Debian's flags for /usr (warnings are errors) and
#              its tests;
#   kernel     the normal build's checks in a QEMU guest running Debian's
#              kernel;
#   packages   the Debian packages made from that same build, lintian, and
#              their use from an unpacked root;
#   sanitizers one clang build with AddressSanitizer, UndefinedBehaviorSanitizer
#              and the fuzzer's coverage: all tests but the kernel's;
#   fuzz       every libFuzzer target of that build from its kept corpus;
#   tsan       the threaded tests (label threads, the player drivers' kept
#              corpora among them) under ThreadSanitizer.
# Stages that share no files run side by side where the cores allow (the
# kernel stage's guest uses one processor); each stage's wall and processor
# time is shown at the end, also when one failed.  ccache is used when the
# machine has it.  Environment: KW_FUZZ_SECONDS (the file reader's fuzz time,
# default 30), KW_FUZZ_TARGET_SECONDS (every other target's, default 10),
# KW_JOBS (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
jobs=${KW_JOBS:-$(nproc)}

# Every tree precompiles the headers its test programs share (KW_TEST_PCH);
# ccache, when there, caches those compilations too.
common=(-DKW_WERROR=ON -DKW_TEST_PCH=ON)
if command -v ccache >/dev/null 2>&1; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi
# The sanitizer trees: -O1 and line tables only (stack traces keep their
# files and lines) compile a third faster than -O2 -g; clang links with lld.
san_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG")
if command -v ld.lld >/dev/null 2>&1; then
  san_flags+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
tsan_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" "-DKW_TEST_FLAGS=-O0")
# The test programs' own code (KW_TEST_FLAGS) is compiled with less
# optimisation than what they test: -O1 and line tables in the normal tree
# (half the time of -O2 -g), -O0 in the sanitizer trees (a third), and
# without the fuzzer's coverage, which only the fuzz targets use.
normal_test_flags="-DKW_TEST_FLAGS=-O1;-g1"
san_flags+=("-DKW_TEST_FLAGS=-O0;-fno-sanitize=fuzzer-no-link")

# --- stages: each runs with its wall and processor time recorded -----------
logs=$top/build-logs
rm -rf "$logs"
mkdir -p "$logs"
stages=()
declare -A pids=()

now() { date +%s.%N; }
# run_stage NAME CMD...: runs CMD, output shown, and records NAME's times.
run_stage() {
  local name=$1 start status
  shift
  stages+=("$name")
  echo "== $name"
  start=$(now)
  set +e
  (
    set -e
    trap 'times >"$logs/$name.times"' EXIT
    "$@"
  )
  status=$?
  set -e
  echo "$start $(now) $status" >"$logs/$name.wall"
  return "$status"
}
# start_stage NAME CMD...: the same in the background, output to
# build-logs/NAME.log; finish_stage NAME waits for it and shows the output.
start_stage() {
  local name=$1
  shift
  echo "== $name (started in the background, output in build-logs/$name.log)"
  stages+=("$name")
  (
    start=$(now)
    set +e
    (
      set -e
      trap 'times >"$logs/$name.times"' EXIT
      "$@"
    ) >"$logs/$name.log" 2>&1
    status=$?
    echo "$start $(now) $status" >"$logs/$name.wall"
    exit "$status"
  ) &
  pids[$name]=$!
}
finish_stage() {
  local name=$1 status=0
  wait "${pids[$name]}" || status=$?
  unset "pids[$name]"
  echo "== $name (finished; its output follows)"
  cat "$logs/$name.log"
  return "$status"
}

# Seconds from `times`: user and system time of the stage's shell and of
# all its (waited-for) processes.
cpu_seconds() {
  awk '{ for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } }
    END { printf "%.0f", t }' "$1"
}
# kill_tree PID: PID and every process under it (a stage's build or guest).
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
table() {
  local name wall cpu result start end status total_start="" total_end=""
  # A stage that failed ends the run: what still runs beside it stops too.
  for name in "${!pids[@]}"; do kill_tree "${pids[$name]}"; done
  echo
  echo "== stage times (wall: elapsed; cpu: user + system of all its processes)"
  printf '%-12s %8s %8s  %s\n' stage wall cpu result
  for name in "${stages[@]}"; do
    if [ -f "$logs/$name.wall" ]; then
      read -r start end status <"$logs/$name.wall"
      wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
      [ -n "$total_start" ] || total_start=$start
      total_end=$end
      result=passed
      [ "$status" -eq 0 ] || result="FAILED (exit $status)"
    else
      wall=-
      result="did not finish"
    fi
    cpu=-
    [ -f "$logs/$name.times" ] && cpu=$(cpu_seconds "$logs/$name.times")
    printf '%-12s %7ss %7ss  %s\n' "$name" "$wall" "$cpu" "$result"
  done
  printf '%-12s %7ss\n' total "$SECONDS"
}
trap table EXIT

# --- what each stage does ----------------------------------------------------
# in_idle_class CMD...: CMD in the idle scheduling class (or at the lowest
# priority where the class is refused); niced CMD...: CMD at nice 10.
in_idle_class() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
  "$@"
}
niced() {
  renice -n 10 -p "$BASHPID" >/dev/null
  "$@"
}
normal() {
  scripts/build-packages.sh --configure build -DKW_TESTS=ON -DKW_BENCH=ON "${common[@]}" \
    "$normal_test_flags"
  cmake --build build -j "$jobs"
}
normal_tests() {
  ctest --test-dir build --output-on-failure -j "$1" -LE kernel
}
kernel() {
  # What ctest -L kernel runs, without a second ctest writing into build/
  # beside the one of the tests stage.
  tests/kernel/run.sh build
}
packages() {
  # The packages come from the normal build: configuring it again with the
  # same arguments changes nothing, and cpack only installs and strips.
  scripts/check-packages.sh build -DKW_TESTS=ON -DKW_BENCH=ON "${common[@]}" "$normal_test_flags"
}
sanitizers() {
  CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DKW_SANITIZE=ON -DKW_FUZZ=ON \
    -DKW_BENCH=OFF "${common[@]}" "${san_flags[@]}"
  cmake --build build-san -j "$jobs"
}
sanitizer_tests() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j "$1" -LE kernel
}
fuzz() {
  # Every target but the file reader from its kept corpus for
  # KW_FUZZ_TARGET_SECONDS, $1 at a time, then the file reader for
  # KW_FUZZ_SECONDS.
  local others
  mapfile -t others < <(fuzz/run.sh --list | grep -v '^pipeline$')
  fuzz/run.sh --parallel "$1" build-san "${KW_FUZZ_TARGET_SECONDS:-10}" "${others[@]}"
  fuzz/run.sh build-san "${KW_FUZZ_SECONDS:-30}" pipeline
}
tsan() {
  cmake -S . -B build-tsan -G Ninja -DKW_TSAN=ON -DKW_BENCH=OFF "${common[@]}" "${tsan_flags[@]}"
  cmake --build build-tsan -j "$1" --target kw_threads_tests
}
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
}

# --- the order ---------------------------------------------------------------
# Beside the normal build's tests and the kernel stage's guest (which runs on
# one processor, in real time), the two other trees build in the idle
# scheduling class: they take only the processor time that the tests and the
# guest leave, so no timing of theirs changes, and no core stands idle.  The
# ThreadSanitizer tree comes first (its tests then run beside the sanitizer
# build), and the fuzz targets, which run for a fixed time each, go one at a
# time beside the sanitizer tests at a lower priority than theirs.
run_stage setup scripts/setup.sh
run_stage normal normal
start_stage kernel kernel
start_stage tsan in_idle_class tsan "$jobs"
run_stage tests normal_tests 1
run_stage packages packages
finish_stage kernel
finish_stage tsan
start_stage sanitizers in_idle_class sanitizers
start_stage tsan-tests tsan_tests
finish_stage sanitizers
start_stage fuzz niced fuzz 1
run_stage san-tests sanitizer_tests $((jobs + 1))
finish_stage tsan-tests
finish_stage fuzz
echo "== all tests passed"
