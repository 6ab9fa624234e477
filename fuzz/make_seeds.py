#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus, fuzz/seeds/*.mid: small files that between
them reach every branch of the reader (formats 0 and 1, running status, system
exclusive, meta events, foreign and broken chunks, cut-off tracks)."""
import os
import sys


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def chunk(ident, body, length=None):
    return ident + (len(body) if length is None else length).to_bytes(4, "big") + body


def mthd(fmt, ntracks, division, length=6):
    body = fmt.to_bytes(2, "big") + ntracks.to_bytes(2, "big") + (division & 0xFFFF).to_bytes(2, "big")
    return chunk(b"MThd", body + bytes(max(0, length - 6)), length)


def mtrk(*events, eot=True):
    body = b"".join(events) + (b"\x00\xff\x2f\x00" if eot else b"")
    return chunk(b"MTrk", body)


def ev(delta, *data):
    return vlq(delta) + bytes(data)


def meta(delta, mtype, payload):
    return vlq(delta) + bytes([0xFF, mtype]) + vlq(len(payload)) + bytes(payload)


def sysex(delta, status, payload):
    return vlq(delta) + bytes([status]) + vlq(len(payload)) + bytes(payload)


def scale(channel=0, start=60, running=True):
    out = []
    for i, key in enumerate(range(start, start + 8)):
        out.append(ev(0 if i == 0 else 0, 0x90 | channel, key, 100) if (i == 0 or not running) else ev(0, key, 100))
        out.append(ev(48, key, 0) if running else ev(48, 0x80 | channel, key, 64))
    return out


def seeds():
    tempo = meta(0, 0x51, [0x07, 0xA1, 0x20])
    yield "format0-scale", mthd(0, 1, 96) + mtrk(tempo, meta(0, 0x58, [4, 2, 24, 8]), *scale())
    yield "format1-three-tracks", mthd(1, 3, 480) + mtrk(
        tempo, meta(0, 0x58, [6, 3, 24, 8]), meta(960, 0x51, [0x0F, 0x42, 0x40]), meta(1920, 0x58, [3, 2, 24, 8])
    ) + mtrk(
        meta(0, 0x21, [1]), ev(0, 0xB0, 0, 1), ev(0, 0xC0, 5), ev(0, 0xB0, 7, 100), ev(0, 10, 64),
        ev(10, 0xE0, 0, 64), ev(10, 0x7F, 0x7F), *scale(0, 48)
    ) + mtrk(
        meta(0, 0x21, [2]), ev(0, 0xC9, 0), ev(0, 0x99, 36, 100), ev(240, 0x89, 36, 0), ev(0, 0xB9, 64, 127),
        ev(100, 0xD9, 40), ev(100, 0xA9, 36, 20), ev(5, 0xB9, 64, 0)
    )
    yield "sysex-running-status", mthd(0, 1, 96) + mtrk(
        ev(0, 0x90, 60, 100), ev(10, 62, 100), sysex(0, 0xF0, [0x7E, 0x7F, 0x09, 0x01, 0xF7]),
        sysex(5, 0xF7, [0x43, 0x10]), ev(0, 64, 100), ev(10, 0x80, 60, 0)
    )
    yield "meta-odd-lengths", mthd(1, 1, 96) + mtrk(
        meta(0, 0x03, b"name"), meta(0, 0x51, [0x07, 0xA1]), meta(0, 0x58, [6, 3, 24]),
        meta(96, 0x58, [7, 31, 24, 8]), meta(0, 0x51, [0, 0, 10]), ev(96, 0x90, 60, 1), meta(0, 0x01, b"text"),
        ev(96, 60, 0), meta(0, 0x58, [0, 2, 24, 8]), ev(96, 0x90, 61, 1), meta(0, 0x21, []), meta(0, 0x7F, [0] * 200)
    )
    yield "foreign-chunks", mthd(0, 1, 96) + chunk(b"Junk", b"hello") + mtrk(*scale()) + chunk(b"XFIH", bytes(12))
    yield "zero-length-chunk", mthd(1, 2, 96) + mtrk(*scale()) + chunk(b"MTrk", b"") + mtrk(*scale(1))
    yield "chunk-past-end", mthd(1, 2, 96) + mtrk(*scale()) + chunk(b"MTrk", bytes([0, 0x90, 60, 100]), 0xFFFFFFF0)
    yield "track-before-header-twice", mtrk(*scale()) + mthd(1, 2, 96) + mtrk(*scale(2)) + mthd(1, 2, 120)
    yield "format2-long-header", mthd(2, 2, 96) + mtrk(*scale()) + mtrk(*scale(3)) + mthd(1, 1, 96, length=8)
    yield "system-and-nostatus", mthd(1, 3, 96) + mtrk(ev(0, 0x90, 60, 100), ev(10, 0xF1, 0x20), ev(0, 0x80, 60, 0)) + mtrk(
        ev(0, 60, 100), ev(10, 0x90, 60, 0)
    ) + mtrk(ev(0, 0xFE), ev(0, 0x90, 1, 1))
    yield "cut-off-tracks", mthd(1, 5, 96) + chunk(b"MTrk", ev(0, 0x90, 60, 100) + ev(10, 0x80, 60)) + chunk(
        b"MTrk", b"".join(scale()) + b"\x00\xff\x2f"
    ) + chunk(b"MTrk", b"".join(scale()) + b"\x00\xff\x2f\x00\x00\x00trailing") + chunk(
        b"MTrk", ev(0, 0x90, 1, 1) + vlq(0) + bytes([0xF0]) + vlq(10) + bytes([1, 2])
    ) + chunk(b"MTrk", ev(0, 0x90, 1, 1) + b"\x00\xff\x01\x85")
    yield "long-vlq-and-wrap", mthd(0, 1, 0x7FFF) + mtrk(
        ev(0, 0x90, 60, 100), b"\x8f\xff\xff\xff\x7f" + bytes([0x80, 60, 0]), ev(0x0FFFFFFF, 0x90, 61, 1),
        ev(0x0FFFFFFF, 61, 0), b"\x81\x80\x80\x80\x80\x00" + bytes([0x90, 62, 5])
    )
    yield "smpte-division", mthd(1, 1, 0xE728) + mtrk(tempo, *scale())
    yield "division-zero-and-empty", mthd(1, 1, 0) + mtrk() + mtrk()
    yield "tiny", b"MThd\x00\x00\x00"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name + ".mid"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
