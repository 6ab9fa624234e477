#!/usr/bin/env bash
# Installs what is missing, builds kwhost and the serial player into build/
# if they are not there or out of date, and plays the demo song through the
# live MIDI monitor (a pseudo-terminal read back by kwhost).  Extra arguments
# go to `kwhost play`, e.g. --from 5:1:0.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja
fi
cmake --build build --target kwhost kwplay_serial
exec build/bin/kwhost play examples/kwmidi_demo.mid "$@"
