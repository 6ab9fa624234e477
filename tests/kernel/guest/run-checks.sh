#!/bin/sh
# Runs inside the guest, chrooted into the host's root: every executable
# tests/kernel/checks/*.sh in name order, each with a fresh scratch folder and
# a time limit.  Prints each check's output and verdict, then a summary; exits
# non-zero when any check failed.
set -u
. "$1"
export KWK_BUILD KWK_SOURCE KWK_SERIAL KWK_SERIAL_CAPTURE
# The PCI UART (Red Hat's vendor number, QEMU's pci-serial) whose far end is
# the host's serial_feeder.py.
KWK_SERIAL_FEED=""
for tty in /sys/class/tty/ttyS*; do
    [ "$(cat "$tty/device/vendor" 2>/dev/null)" = 0x1b36 ] && KWK_SERIAL_FEED=/dev/${tty##*/}
done
export KWK_SERIAL_FEED KWK_SERIAL_SYSEX_BYTES
echo "kernel-guest: the UART fed from the host: ${KWK_SERIAL_FEED:-none found}"
export KWK_LIB="$KWK_SOURCE/tests/kernel/guest/lib.sh"
export PATH="$KWK_BUILD/bin:$KWK_BUILD/tests/kernel:$PATH"

echo "kernel-guest: $(uname -sr), $(nproc) cpu, sequencer clients:"
sed 's/^/    /' /proc/asound/seq/clients 2>/dev/null | grep -E '^ *(Client|  Port)' || echo "    (no /proc/asound/seq/clients)"

passed=0
failed=0
failures=""
for check in "$KWK_SOURCE"/tests/kernel/checks/*.sh; do
    [ -x "$check" ] || continue
    name=$(basename "$check" .sh)
    if [ -n "${KWK_ONLY:-}" ] && ! echo "$name" | grep -Eq -- "$KWK_ONLY"; then continue; fi
    export KWK_SCRATCH="/tmp/kwk/$name"
    rm -rf "$KWK_SCRATCH"
    mkdir -p "$KWK_SCRATCH"
    echo "=== RUN  $name"
    start=$(date +%s.%N)
    # timeout leads a process group of its own; whatever the check leaves
    # running in it is ended afterwards.
    (cd "$KWK_SCRATCH" && exec timeout -k 5 "${KWK_CHECK_TIMEOUT:-150}" "$check") 2>&1 &
    pid=$!
    wait "$pid"
    rc=$?
    kill -KILL -- "-$pid" 2>/dev/null && echo "kernel-guest: $name left processes running; ended them"
    took=$(echo "$start $(date +%s.%N)" | awk '{printf "%.1f", $2 - $1}')
    if [ "$rc" -eq 0 ]; then
        passed=$((passed + 1))
        echo "--- PASS $name (${took} s)"
    else
        failed=$((failed + 1))
        failures="$failures $name"
        [ "$rc" -eq 124 ] && echo "kernel-guest: $name ran out of time (${KWK_CHECK_TIMEOUT:-150} s)"
        echo "--- FAIL $name (exit $rc, ${took} s)"
    fi
done

[ -n "$failures" ] && echo "kernel-guest: failed:$failures"
if [ $((passed + failed)) -eq 0 ]; then
    echo "kernel-guest: no check ran"
    exit 1
fi
echo "kernel: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
