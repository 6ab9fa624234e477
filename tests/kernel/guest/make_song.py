#!/usr/bin/env python3
"""Writes a short song for the guest's checks: a note every 250 ms on two
channels for SECONDS seconds, with program changes and a controller before
the first note.

    make_song.py OUT.mid SECONDS
"""
import sys

import mido

out, seconds = sys.argv[1], float(sys.argv[2])
mid = mido.MidiFile(ticks_per_beat=500)  # 500 ticks a quarter at 120 bpm: 1 tick = 1 ms
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
track.append(mido.Message("program_change", channel=0, program=0, time=0))
track.append(mido.Message("program_change", channel=1, program=48, time=0))
track.append(mido.Message("control_change", channel=0, control=7, value=110, time=0))
now = 0
keys = [60, 64, 67, 72]
for n in range(int(seconds * 4)):
    at = n * 250
    key = keys[n % 4]
    track.append(mido.Message("note_on", channel=n % 2, note=key, velocity=100, time=at - now))
    track.append(mido.Message("note_off", channel=n % 2, note=key, velocity=0, time=240))
    now = at + 240
track.append(mido.MetaMessage("end_of_track", time=int(seconds * 1000) - now))
mid.save(out)
