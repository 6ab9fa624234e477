#!/usr/bin/env bash
# Installs what is missing, builds kwhost and the player plug-ins into build/
# if they are not there or out of date, and plays the demo song: with sound
# where there is a sequencer synthesizer or an audio device, else through the
# live MIDI monitor (a pseudo-terminal read back by kwhost), and then renders
# the demo into a WAV file to listen to elsewhere.  Extra arguments go to
# `kwhost play`, e.g. --from 5:1:0.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja
fi
cmake --build build --target kwhost kwplay_serial kwplay_rtmidi kwplay_synth
build/bin/kwhost play examples/kwmidi_demo.mid "$@" | tee build/play-example.log
# The first line says which output kwhost took; without sound, a WAV file.
if head -n 1 build/play-example.log | grep -q '^output  *the live monitor'; then
  build/bin/kwhost render examples/kwmidi_demo.mid -o build/kwmidi_demo.wav
  echo "play-example: no audio device here; the demo with sound is in $(pwd)/build/kwmidi_demo.wav"
fi
