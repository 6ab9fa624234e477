#!/bin/sh
# kwhost record --source serial on a real 8250 driver: ten long System
# Exclusive messages, each with a note behind it, sent by the host through the
# guest's PCI UART, each recorded byte for byte.
. "$KWK_LIB"
[ -n "$KWK_SERIAL_FEED" ] || kwk_fail "the guest has no UART fed from the host (QEMU's pci-serial)"
# An interrupt every 14 bytes, not 8: fewer for the emulated processor.
echo 14 >"/sys/class/tty/${KWK_SERIAL_FEED#/dev/}/rx_trig_bytes" ||
    kwk_fail "cannot set the receive trigger of $KWK_SERIAL_FEED"
kwk_gtest kernel/record_kernel_test 'RecordSerial.*'
grep -E '^serial sysex' "$KWK_SCRATCH/record_kernel_test.out"
