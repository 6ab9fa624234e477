#!/bin/sh
# kwhost record joins the events of a System Exclusive message of 1 MiB,
# written as bytes into the virmidi device, into the message as it was, ten
# times in a row.
. "$KWK_LIB"
[ -c /dev/snd/seq ] || kwk_fail "the guest has no /dev/snd/seq"
kwk_gtest kernel/record_kernel_test '*Mebibyte*'
grep -E "^sysex" "$KWK_SCRATCH/record_kernel_test.out"
