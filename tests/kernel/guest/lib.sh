# Helpers for the guest's checks: source "$KWK_LIB" at the top of a check.
# A check fails by exiting non-zero; kwk_fail says why first.

kwk_fail() {
    echo "FAIL: $*"
    exit 1
}

# kwk_gtest PROGRAM FILTER: runs a test program of the build tree
# ($KWK_BUILD/tests/PROGRAM, e.g. rtmidi_alsa_test or kernel/rtmidi_kernel_test)
# with a GoogleTest filter.  Fails when a test fails, when none ran, or when one
# skipped: in the guest everything a test waits for is there.
kwk_gtest() {
    out="$KWK_SCRATCH/$(basename "$1").out"
    "$KWK_BUILD/tests/$1" --gtest_filter="$2" --gtest_color=no >"$out" 2>&1
    rc=$?
    grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|^\[  PASSED  \]|Failure|error' "$out"
    [ "$rc" -eq 0 ] || { cat "$out"; kwk_fail "$1 ($2) exited with $rc"; }
    grep -q '^\[  SKIPPED \]' "$out" && kwk_fail "$1 skipped a test"
    grep -Eq '^\[  PASSED  \] [1-9]' "$out" || kwk_fail "$1 ran no test for $2"
    return 0
}

# kwk_client_port NAME: the client:port of the sequencer port called NAME.
kwk_client_port() {
    awk -v want="$1" '
        /^Client/ { split($2, c, ":"); client = c[1] }
        /^  Port/ { line = $0; sub(/^  Port +[0-9]+ : "/, "", line); sub(/".*/, "", line)
                    split($2, p, ":"); if (line == want) { print client ":" $2+0; exit } }
    ' /proc/asound/seq/clients
}
