#!/bin/sh
# The user's road: kwhost play --player rtmidi into "VirMIDI 0-0" from 0:06
# of an eight-second song, the bytes read back from /dev/snd/midiC0D0 and
# compared with the song as mido reads it; then Ctrl-C in mid-song: kwhost
# ends at once, the controller reset follows, and no client or port of ours
# is left.
. "$KWK_LIB"
set -u
cd "$KWK_SCRATCH"
python3 "$KWK_SOURCE/tests/kernel/guest/make_song.py" song.mid 8 || kwk_fail "cannot write the song"
check="$KWK_SOURCE/tests/kernel/guest/midi_stream.py"

cat /dev/snd/midiC0D0 >whole.bin &
cpid=$!
sleep 0.3
kwhost play song.mid --from 6000 --player rtmidi -- "VirMIDI 0-0" >play.log 2>&1
rc=$?
sleep 0.5
kill $cpid
wait $cpid 2>/dev/null
sed -n '/^player/,/^playing/p' play.log
[ $rc -eq 0 ] || { cat play.log; kwk_fail "kwhost play exited with $rc"; }
python3 "$check" whole.bin song.mid 6000 || kwk_fail "the bytes are not the song's"

cat /dev/snd/midiC0D0 >cut.bin &
cpid=$!
sleep 0.3
kwhost play song.mid --player rtmidi -- "VirMIDI 0-0" >cut.log 2>&1 &
kpid=$!
i=0
until grep -q '"KW MIDI"' /proc/asound/seq/clients; do
    i=$((i + 1))
    [ $i -lt 200 ] || { cat cut.log; kwk_fail "kwhost did not start playing"; }
    sleep 0.1
done
sleep 0.5
start=$(date +%s%N)
kill -INT $kpid
wait $kpid
rc=$?
ms=$((($(date +%s%N) - start) / 1000000))
sleep 0.5
kill $cpid
wait $cpid 2>/dev/null
echo "Ctrl-C: kwhost exit $rc after $ms ms"
[ $rc -eq 130 ] || { cat cut.log; kwk_fail "kwhost exited with $rc after Ctrl-C, not 130"; }
[ $ms -lt 3000 ] || kwk_fail "kwhost took $ms ms to end after Ctrl-C"
python3 "$check" cut.bin --ends-with-reset || kwk_fail "no controller reset after Ctrl-C"
grep -q '"KW MIDI"' /proc/asound/seq/clients && kwk_fail "a sequencer client of ours is left"
exit 0
