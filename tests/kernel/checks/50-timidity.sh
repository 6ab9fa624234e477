#!/bin/sh
# A software synthesizer hears what the rtmidi plug-in sends: TiMidity++ as a
# sequencer client (-iA) renders into a WAV file while kwhost plays the last
# two seconds of a three-second song to its port.  The WAV file lasts as long
# as the part played, within half a second, and is not silent.
. "$KWK_LIB"
set -u
cd "$KWK_SCRATCH"
python3 "$KWK_SOURCE/tests/kernel/guest/make_song.py" song.mid 3 || kwk_fail "cannot write the song"
timidity -iA -Ow -s 22050 --sequencer-ports=1 -o out.wav >timidity.log 2>&1 &
tpid=$!
i=0
until grep -q '"TiMidity port 0"' /proc/asound/seq/clients; do
    i=$((i + 1))
    [ $i -lt 150 ] || { cat timidity.log; kwk_fail "TiMidity++ did not become a sequencer client"; }
    sleep 0.2
done
# The port is named: automatic selection does not take TiMidity's ports.
kwhost play song.mid --from 1000 --player rtmidi -- "TiMidity port 0" >kwhost.log 2>&1
rc=$?
sed -n '/^player/,/^playing/p' kwhost.log
[ $rc -eq 0 ] || { cat kwhost.log; kwk_fail "kwhost play exited with $rc"; }
kill -TERM $tpid
wait $tpid
[ -s out.wav ] || { cat timidity.log; kwk_fail "TiMidity++ wrote no WAV file"; }
length=$(soxi -D out.wav) || kwk_fail "sox cannot read out.wav"
peak=$(sox out.wav -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
echo "out.wav: $length s, peak amplitude $peak; the part played: 1.990 s"
awk -v l="$length" 'BEGIN { d = l - 1.990; exit !(d <= 0.5 && d >= -0.5) }' ||
    kwk_fail "the WAV file lasts $length s, not 1.990 s within 0.5 s"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || kwk_fail "the WAV file is silent (peak $peak)"
