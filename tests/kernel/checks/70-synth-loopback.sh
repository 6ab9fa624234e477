#!/bin/sh
# The synth player plays a 15 s song to snd-aloop's hw:Loopback,0 while
# arecord captures hw:Loopback,1: the capture correlates with the offline
# render, no underrun is counted, PlayPos ends within a period of the end (in
# a play that the host let the guest run steadily: four tries at most).
. "$KWK_LIB"
set -u
[ -e /proc/asound/Loopback ] || kwk_fail "snd-aloop is not loaded"
kwk_gtest kernel/synth_kernel_test 'SynthLoopback.*'
sed -n '/Underruns\|PlayPos\|correlation\|^play [0-9]/p' "$KWK_SCRATCH/synth_kernel_test.out"
