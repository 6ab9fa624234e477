#!/bin/sh
# kwhost record on the real sequencer: a song played by the rtmidi plug-in to
# "Midi Through Port-0" is recorded from that port and comes back whole; an
# unknown port; a recording ended by a signal in mid-song; 3,000 notes while
# nobody reads the monitor; the metronome's clicks read back from the port,
# thru on to "VirMIDI 0-0" with the delay it adds; 1 MiB of System Exclusive
# written into "VirMIDI 0-0" ten times, each recorded byte for byte.
. "$KWK_LIB"
[ -c /dev/snd/seq ] || kwk_fail "the guest has no /dev/snd/seq"
kwk_gtest kernel/record_kernel_test 'RecordSequencer.*:*SequencerInput.*'
grep -E '^(timing|stalled|clicks|thru|sysex)' "$KWK_SCRATCH/record_kernel_test.out"
