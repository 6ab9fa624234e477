#!/usr/bin/env bash
# Runs the tests that could flake again and again, and counts: every test
# labelled `threads` (the player drivers' corpus replays among them) and
# every fuzz target's CI run, for N rounds.  Run it while the machine is
# busy with something else (a parallel build): a test that depends on a
# timing margin shows up here.
#
#   scripts/soak.sh [--rounds N] [--tests-only | --fuzz-only] [--jobs J]
#                   [--build DIR] [--fuzz-build DIR] [--fuzz-runs R]
#                   [--fuzz-parallel P] [--logs DIR]
#                   [--pause-file FILE]
#
# --rounds N     rounds of each (default 200); the tests and the fuzz targets
#                go round side by side, each at its own pace
# --build DIR    a built tree with tests (default build; scripts/test-all.sh's
#                normal build); its threaded tests run under ctest, -j J
#                (default 2 x the processors: most of them wait on time)
# --fuzz-build DIR  a tree with the fuzz targets (default build-san,
#                scripts/test-all.sh's sanitizer build); each round runs every
#                target as scripts/test-all.sh does, from its kept corpus only
#                (what earlier rounds found is dropped), P at a time
#                (--fuzz-parallel, default 2; most of the player rigs' time is
#                spent waiting on their threads), ending each after R inputs
#                (--fuzz-runs, default 2000) past the corpus
# --logs DIR     where each failing run's output is kept (default soak-logs/)
# --pause-file FILE  no round starts while FILE exists (the rounds under way
#                end first): `touch FILE` to have a quiet machine for a
#                while, `rm FILE` to go on
#
# At the end (and on Ctrl-C) it shows runs and failures per test and per fuzz
# target; the exit status is 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rounds=200
jobs=$(($(nproc) * 2))
build=build
fuzz_build=build-san
fuzz_runs=2000
fuzz_parallel=2
logs=$top/soak-logs
do_tests=1
do_fuzz=1
pause_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --fuzz-build) fuzz_build=$2; shift 2 ;;
    --fuzz-runs) fuzz_runs=$2; shift 2 ;;
    --fuzz-parallel) fuzz_parallel=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --pause-file) pause_file=$2; shift 2 ;;
    --tests-only) do_fuzz=0; shift ;;
    --fuzz-only) do_tests=0; shift ;;
    -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

declare -A runs=() fails=() skipped=()
count() { # NAME OK(0|1)
  runs[$1]=$((${runs[$1]:-0} + 1))
  [ "$2" -eq 1 ] || fails[$1]=$((${fails[$1]:-0} + 1))
}
report() {
  local name total_runs=0 total_fails=0
  echo
  echo "== soak: runs and failures ($(date -u +%H:%M:%S) UTC)"
  printf '%-72s %6s %6s\n' test-or-target runs failed
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    printf '%-72s %6d %6d\n' "$name" "${runs[$name]}" "${fails[$name]:-0}"
    total_runs=$((total_runs + runs[$name]))
    total_fails=$((total_fails + ${fails[$name]:-0}))
  done < <( ((${#runs[@]})) && printf '%s\n' "${!runs[@]}" | sort)
  printf '%-72s %6d %6d\n' "all ($((${#runs[@]})) tests and targets)" "$total_runs" "$total_fails"
  [ "$total_fails" -eq 0 ] || echo "soak: the failing runs' output is in $logs"
  if ((${#skipped[@]})); then echo "soak: skipped on this machine: ${!skipped[*]}"; fi
}

# One round of the threaded tests: ctest's result line for each test.
tests_round() {
  local round=$1 out line name result
  out=$logs/.tests-round.log
  ctest --test-dir "$build" -L threads -j "$jobs" --output-on-failure --timeout 600 >"$out" 2>&1 || true
  while IFS= read -r line; do
    # "  12/133 Test  #57: Name ....................   Passed    0.21 sec"
    [[ $line =~ Test\ +\#[0-9]+:\ ([^ ]+)\ \.*\ *(\*\*\*)?([A-Za-z]+) ]] || continue
    name=${BASH_REMATCH[1]}
    result=${BASH_REMATCH[3]}
    if [ "$result" = Passed ]; then
      count "test $name" 1
    elif [ "$result" = Skipped ]; then
      # A test that needs what this machine lacks (the sequencer outside the
      # kernel stage's guest) runs nothing: neither a run nor a failure.
      skipped[$name]=1
    else
      count "test $name" 0
      echo "soak: round $round: $name: $line"
      cp "$out" "$logs/tests-round-$round.log"
    fi
  done < <(grep -E 'Test +#[0-9]+:' "$out")
  grep -qE 'Test +#' "$out" || {
    echo "soak: round $round: ctest ran nothing:" >&2
    tail -n 20 "$out" >&2
    exit 2
  }
}

# One round of every fuzz target's CI run, $fuzz_parallel at a time.
fuzz_round() {
  local round=$1 name status
  # As in a fresh tree's CI run: the kept corpus only, none of what earlier
  # rounds found (which would make every round longer than the last).
  rm -rf "${fuzz_build:?}/fuzz-logs" "${fuzz_build:?}/fuzz-corpus"
  fuzz/run.sh --parallel "$fuzz_parallel" --runs "$fuzz_runs" "$fuzz_build" 60 >"$logs/.fuzz-round.log" 2>&1 || true
  for name in $(fuzz/run.sh --list); do
    if grep -q "^== fuzz_$name for .* (exit 0)$" "$logs/.fuzz-round.log" &&
      grep -q "^Done [0-9]* runs" "$fuzz_build/fuzz-logs/$name.log"; then
      count "fuzz $name" 1
    else
      count "fuzz $name" 0
      status=$(grep -o "^== fuzz_$name for .* (exit [0-9]*)" "$logs/.fuzz-round.log" || echo "no result")
      echo "soak: round $round: fuzz_$name failed: $status"
      cp "$fuzz_build/fuzz-logs/$name.log" "$logs/fuzz-$name-round-$round.log" 2>/dev/null || true
    fi
  done
}

if [ "$do_tests" -eq 1 ] && [ "$do_fuzz" -eq 1 ]; then
  # Both lanes: each runs in its own soak, side by side; each shows its own
  # table at the end, then the sum of both.
  common=(--rounds "$rounds" --jobs "$jobs" --build "$build" --fuzz-build "$fuzz_build"
    --fuzz-runs "$fuzz_runs" --fuzz-parallel "$fuzz_parallel" --logs "$logs")
  [ -n "$pause_file" ] && common+=(--pause-file "$pause_file")
  # Each lane in a process group of its own (job control on), so that an
  # interrupt reaches a lane's ctest and fuzzers as Ctrl-C would.
  set -m
  "$0" --tests-only "${common[@]}" >"$logs/tests-lane.log" 2>&1 &
  tests_pid=$!
  "$0" --fuzz-only "${common[@]}" >"$logs/fuzz-lane.log" 2>&1 &
  fuzz_pid=$!
  set +m
  trap 'kill -INT -- "-$tests_pid" "-$fuzz_pid" 2>/dev/null || true' INT TERM
  tail -n +1 -F "$logs/tests-lane.log" "$logs/fuzz-lane.log" 2>/dev/null &
  tail_pid=$!
  # wait LANE: until the lane has ended (an interrupt ends a wait early).
  wait_lane() {
    local st=0
    wait "$1" || st=$?
    while kill -0 "$1" 2>/dev/null; do
      st=0
      wait "$1" || st=$?
    done
    return "$st"
  }
  status=0
  wait_lane "$tests_pid" || status=1
  wait_lane "$fuzz_pid" || status=1
  sleep 0.5
  kill "$tail_pid" 2>/dev/null || true
  wait "$tail_pid" 2>/dev/null || true
  echo
  echo "== soak: both lanes ($(date -u +%H:%M:%S) UTC)"
  cat "$logs/tests-lane.log" "$logs/fuzz-lane.log" | grep -E '^all \(' |
    awk '{ runs += $(NF - 1); failed += $NF } END { printf "runs %d, failed %d\n", runs, failed }'
  exit "$status"
fi

trap report EXIT
trap 'exit 130' INT TERM
if [ "$do_tests" -eq 1 ]; then
  [ -f "$build/CTestTestfile.cmake" ] || { echo "soak: $build is not a built tree with tests" >&2; exit 2; }
fi
if [ "$do_fuzz" -eq 1 ]; then
  [ -x "$fuzz_build/bin/fuzz_pipeline" ] || { echo "soak: $fuzz_build has no fuzz targets" >&2; exit 2; }
fi
start=$SECONDS
lane=tests
[ "$do_tests" -eq 1 ] || lane=fuzz
for ((round = 1; round <= rounds; round++)); do
  if [ -n "$pause_file" ] && [ -e "$pause_file" ]; then
    echo "soak: $lane: paused before round $round while $pause_file exists"
    while [ -e "$pause_file" ]; do sleep 2; done
    echo "soak: $lane: going on"
  fi
  round_start=$SECONDS
  [ "$do_tests" -eq 1 ] && tests_round "$round"
  [ "$do_fuzz" -eq 1 ] && fuzz_round "$round"
  failed=0
  for name in "${!fails[@]}"; do failed=$((failed + fails[$name])); done
  echo "soak: $lane: round $round of $rounds took $((SECONDS - round_start)) s ($((SECONDS - start)) s in all), $failed failed runs so far"
done
failed=0
for name in "${!fails[@]}"; do failed=$((failed + fails[$name])); done
[ "$failed" -eq 0 ]
