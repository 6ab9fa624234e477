#!/usr/bin/env python3
"""Compares the MIDI bytes read back from a raw MIDI device with a song.

    midi_stream.py BYTES SONG.mid FROM_MS         the whole play from FROM_MS
    midi_stream.py BYTES --ends-with-reset        a play cut short

The bytes are split into messages with running status undone.  A whole play
is the controller reset (reset all controllers and all sound off on each
channel), the channel messages other than notes before FROM_MS (the chase),
every channel message from FROM_MS on in order, and the controller reset
again.  The song is read with mido, apart from the project's own reader.
"""
import sys

import mido


def decode(data):
    out, running, cur, need = [], 0, [], 0
    for b in data:
        if b >= 0x80:
            if cur:
                out.append(cur)  # cut short
            running, cur, need = b, [b], (1 if b & 0xF0 in (0xC0, 0xD0) else 2)
            continue
        if not cur:
            if not running:
                out.append([b])
                continue
            cur = [running]
        cur.append(b)
        if len(cur) == need + 1:
            out.append(cur)
            cur = []
    if cur:
        out.append(cur)
    return out


def reset():
    return [m for ch in range(16) for m in ([0xB0 | ch, 121, 0], [0xB0 | ch, 120, 0])]


def expected(song, start_ms):
    chase, walk, now = [], [], 0.0
    for msg in mido.MidiFile(song):
        now += msg.time
        if msg.is_meta:
            continue
        ms = round(now * 1000)
        if ms >= start_ms:
            walk.append(msg.bytes())
        elif msg.type not in ("note_on", "note_off"):
            chase.append(msg.bytes())
    return reset() + chase + walk + reset()


def main():
    got = decode(open(sys.argv[1], "rb").read())
    if sys.argv[2] == "--ends-with-reset":
        ok = len(got) >= 32 and got[-32:] == reset() and got[:32] == reset()
        print(f"{len(got)} messages, the reset at both ends: {'yes' if ok else 'no'}")
        return 0 if ok else 1
    want = expected(sys.argv[2], int(sys.argv[3]))
    if got == want:
        print(f"{len(got)} messages, exactly the song's")
        return 0
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        if g != w:
            print(f"message {i}: got {g}, want {w} ({len(got)} got, {len(want)} wanted)")
            break
    return 1


sys.exit(main())
