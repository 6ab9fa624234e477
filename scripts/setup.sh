#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the examples need.
# Runs as root on a fresh Debian machine; does nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config binutils
  clang libclang-rt-14-dev              # libFuzzer and sanitizer runtimes
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev                        # ALSA sequencer backend of the RTMIDI service
  libsndfile1-dev                       # WAV and FLAC files of the audio output service
  libfluidsynth-dev                     # the synthesizer of the synth player plug-in
  python3 python3-mido midicsv          # independent MIDI readers for differential tests
  timidity sox                          # a real MIDI file player and a WAV reader
  fluid-soundfont-gm                    # the GM SoundFont of the synth player and of timidity
  timgm6mb-soundfont                    # a small GM SoundFont the synthesizer tests load quickly
  libxml2-utils                         # xmllint, to check the piano-roll SVG
  libpng-dev                            # the piano roll as PNG (kwhost roll)
  qemu-system-x86 busybox-static cpio   # the kernel test stage: a guest booting Debian's kernel
  dpkg-dev lintian file                 # the Debian packages: dpkg-shlibdeps, the checks
  groff man-db                          # the manual pages are checked with groff and man
  socat                                 # two linked pseudo-terminals: kwhost record's tests
  tmux                                  # kwhost play driven from a real terminal in the tests
  planetblupi-music-midi                # real game music: kwhost write keeps each track's length
  bash-completion                       # the helpers kwhost's completion script is tested with
  alsa-utils                            # arecord: the kernel stage captures the synth player from snd-aloop
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
