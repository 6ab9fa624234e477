#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: a normal build,
# the kernel stage (the normal build's checks in a QEMU guest running Debian's
# kernel), an AddressSanitizer + UndefinedBehaviorSanitizer build, the
# threaded tests under ThreadSanitizer (the player drivers' kept corpora among
# them), and a short libFuzzer run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build -G Ninja -DKW_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE kernel

echo "== kernel stage (Debian's kernel in QEMU)"
ctest --test-dir build --output-on-failure --verbose -L kernel

echo "== Debian packages: build, lintian, use from an unpacked root"
scripts/check-packages.sh build-deb

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DKW_WERROR=ON -DKW_SANITIZE=ON -DKW_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE kernel

echo "== ThreadSanitizer build (threaded tests)"
cmake -S . -B build-tsan -G Ninja -DKW_WERROR=ON -DKW_TSAN=ON -DKW_BENCH=OFF
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

if [ -d fuzz ]; then
  echo "== libFuzzer run"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKW_WERROR=ON -DKW_FUZZ=ON \
    -DKW_TESTS=OFF -DKW_BENCH=OFF
  cmake --build build-fuzz -j "$jobs"
  # The file reader for a minute, then every other target from its kept
  # corpus for 20 s each (about 4 minutes in all).
  fuzz/run.sh build-fuzz "${KW_FUZZ_SECONDS:-60}" pipeline
  mapfile -t others < <(fuzz/run.sh --list | grep -v '^pipeline$')
  fuzz/run.sh build-fuzz "${KW_FUZZ_TARGET_SECONDS:-20}" "${others[@]}"
fi
echo "== all tests passed"
