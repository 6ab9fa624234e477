#!/bin/sh
# The rtmidi plug-in into "VirMIDI 0-n", read back from /dev/snd/midiC0Dn:
# the chase from mid-song, two outputs, forty notes at once with System
# Exclusive, a port name another client holds, a receiver that quits, twenty
# plays in a row.
. "$KWK_LIB"
kwk_gtest kernel/rtmidi_kernel_test '*'
