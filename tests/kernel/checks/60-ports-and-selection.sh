#!/bin/sh
# What a user finds on a real kernel: `kwhost ports` names the sequencer ports
# and the UART; the rtmidi plug-in, given no port name, takes nothing while
# only the kernel's loopbacks (Midi Through, VirMIDI) are there and points to
# `kwhost ports`, and takes TiMidity++ once it runs as a sequencer client.
. "$KWK_LIB"
set -u
cd "$KWK_SCRATCH"
song="$KWK_SOURCE/tests/host/fixtures/short.mid"  # 0.5 s
t0=$(date +%s.%N)
step() { echo "--- $* ($(echo "$t0 $(date +%s.%N)" | awk '{printf "%.1f", $2 - $1}') s)"; }

step "kwhost ports"
kwhost ports >ports.txt 2>&1 || { cat ports.txt; kwk_fail "kwhost ports exited with $?"; }
cat ports.txt
grep -Eq '^ +14:0 +software +no +"Midi Through Port-0" +Midi Through$' ports.txt ||
    kwk_fail "ports does not name Midi Through as software that is not taken"
for n in 0 1 2 3; do
    grep -Eq "^ +$((16 + n)):0 +software +no +\"VirMIDI 0-$n\" +Virtual Raw MIDI 0-$n\$" ports.txt ||
        kwk_fail "ports does not name VirMIDI 0-$n"
done
grep -Eq "^ +$KWK_SERIAL +this user may open it\$" ports.txt || kwk_fail "ports does not name $KWK_SERIAL"
grep -q '^mpu401   port access granted; 0x300: no MPU-401 answers; 0x330: no MPU-401 answers$' ports.txt ||
    kwk_fail "ports does not show the port probe"
grep -q '^         sequencer      no output: no sequencer port is taken without a name$' ports.txt ||
    kwk_fail "ports does not say that the MCI sequencer has no output"

step "only the kernel's loopbacks: automatic selection takes nothing"
kwhost play "$song" --player rtmidi >play.out 2>play.err
rc=$?
cat play.err
[ "$rc" -eq 1 ] || kwk_fail "kwhost play exited with $rc, not 1"
grep -qx 'kwhost: player rtmidi: No hardware instances found. (error 9000)' play.err ||
    kwk_fail "not the message of automatic selection finding nothing"
grep -qx "kwhost: 'kwhost ports' lists what each player can play to on this machine" play.err ||
    kwk_fail "the message does not point to kwhost ports"

step "TiMidity++ running: automatic selection takes it"
# What it renders is not looked at here (50-timidity does): the lowest rate, and
# no wait for it to write its file at the end.
timidity -iA -Ow -s 8000 --sequencer-ports=2 -o timidity.wav >timidity.log 2>&1 &
tpid=$!
i=0
until grep -q '"TiMidity port 1"' /proc/asound/seq/clients; do
    i=$((i + 1))
    [ $i -lt 150 ] || { cat timidity.log; kill $tpid; kwk_fail "TiMidity++ did not become a sequencer client"; }
    sleep 0.2
done
step "TiMidity++ is a sequencer client"
tim=$(kwk_client_port "TiMidity port 0")
tim=${tim%:*}
kwhost ports rtmidi mmos2 >ports2.txt 2>&1
cat ports2.txt
for p in 0 1; do
    grep -Eq "^ +$tim:$p +synthesizer +yes +\"TiMidity port $p\" +TiMidity\$" ports2.txt ||
        { kill $tpid; kwk_fail "ports does not show TiMidity port $p as a synthesizer that is taken"; }
done
grep -q "^         sequencer      plays to $tim:0 \"TiMidity port 0\"\$" ports2.txt ||
    { kill $tpid; kwk_fail "ports does not say that the MCI sequencer plays to TiMidity"; }
step "play with no port name"
kwhost play "$song" --player rtmidi >play2.out 2>play2.err
rc=$?
cat play2.err
grep -E '^ +Port [0-9]+:|^RTMIDI' play2.out
kill -KILL $tpid
wait $tpid 2>/dev/null
step "TiMidity++ ended"
[ "$rc" -eq 0 ] || kwk_fail "kwhost play with TiMidity++ running exited with $rc"
grep -qx '      Port 1: TiMidity port 0' play2.out || kwk_fail "port 1 is not TiMidity port 0"
grep -qx '      Port 2: TiMidity port 1' play2.out || kwk_fail "port 2 is not TiMidity port 1"
grep -q 'Port 3:' play2.out && kwk_fail "a port other than TiMidity's was taken"
echo "automatic selection: nothing with the loopbacks alone; TiMidity's two ports when it runs"
