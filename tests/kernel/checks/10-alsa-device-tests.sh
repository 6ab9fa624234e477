#!/bin/sh
# The sequencer tests of the build tree that need a real /dev/snd/seq, which
# the build machine has not: a send to another client's port, the sequencer
# timer, and a short song played by the rtmidi plug-in.
. "$KWK_LIB"
[ -c /dev/snd/seq ] || kwk_fail "the guest has no /dev/snd/seq"
kwk_gtest rtmidi_alsa_test 'RtmidiAlsa.SendsReachAPortOfAnotherClient:RtmidiAlsa.TimerCountsMillisecondsOnlyWhileStarted'
kwk_gtest rtmidi_alsa_threads_test 'RtmidiAlsaPlayback.*'
