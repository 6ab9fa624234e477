#!/usr/bin/python3
"""Prints every event of a MIDI file as python3-mido reads it, one per line:
track, absolute tick, status, meta type, data bytes in hex.  The differential
test compares these lines with the library's reading of the same file."""
import sys

import mido


def main(path):
    for number, track in enumerate(mido.MidiFile(path).tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.is_meta:
                if msg.type == "end_of_track":
                    continue
                raw = msg.bytes()
                mtype, pos = raw[1], 2
                while raw[pos] & 0x80:  # the length quantity
                    pos += 1
                status, data = 0xFF, raw[pos + 1 :]
            elif msg.type == "sysex":
                # mido drops the closing F7 that the file holds as data
                status, mtype, data = 0xF0, 0, list(msg.data) + [0xF7]
            else:
                raw = msg.bytes()
                status, mtype, data = raw[0], 0, raw[1:]
            print(number, tick, status, mtype, bytes(data).hex())


if __name__ == "__main__":
    main(sys.argv[1])
