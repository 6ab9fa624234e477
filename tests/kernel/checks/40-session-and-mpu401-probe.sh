#!/bin/sh
# Programs started for the external player, held by pidfds, on Debian's own
# kernel: ending the program's whole process group (on kernels before 6.9 by
# its id while the program is still an unreaped child), ids that the host
# reaped and that were given again, and reaping what ended.  Then the MPU-401
# probe on real ports: with port access granted and no interface in the
# machine, each port gets its reset twice (50 ms each) and none is taken.
. "$KWK_LIB"
kwk_gtest session_test 'SessionTest.EndSendsSigtermToTheProgramsWholeGroup:SessionTest.AProgramReapedByTheHostIsNeverReachedThroughItsReusedId:SessionTest.ReapTakesEveryProgramThatHasEnded'
kwk_gtest extern_test 'ExternTest.CleanupReapsAProgramThatEndedUnasked:ExternTest.StopEndsWhatAWrapperScriptStarted:ExternTest.AProgramTheHostReapedIsNotStoppedAgain'
kwk_gtest ioport_test 'RealPorts.UngrantedPortsAreAnEmptyBus'

song="$KWK_SOURCE/tests/host/fixtures/short.mid"
start=$(date +%s%N)
out=$(kwhost play "$song" --player mpu401 -- 330 300 2>&1)
rc=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "mpu401 probe of 330 and 300: exit $rc after $ms ms: $out"
[ "$rc" -ne 0 ] || kwk_fail "kwhost played to MPU-401 interfaces the machine does not have"
case "$out" in
*"No ports specified. (error 1)"*) ;;
*) kwk_fail "unexpected answer: $out" ;;
esac
[ "$ms" -ge 200 ] || kwk_fail "the probe took $ms ms; two resets at each of two ports take at least 200"
