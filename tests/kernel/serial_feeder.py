#!/usr/bin/env python3
"""The far end of the guest's recording UART, on the host.

    serial_feeder.py SOCKET

Listens on the Unix socket SOCKET; QEMU connects to it as the character
device of a PCI 16550 UART in the guest.  Whatever the guest writes to that
UART comes here.  A line

    KWK-SYSEX ROUNDS SIZE

asks for ROUNDS System Exclusive messages of SIZE data bytes each (F0, the
data, F7), each followed by a note on, key 60 + round, velocity 99.  The data
byte i is (i * 5 + i // 256) & 0x7F, the pattern the guest's check compares
with.  The bytes go out as fast as the emulated UART takes them: QEMU reads
from the socket only while the UART's receive FIFO has room, so nothing is
lost between here and the guest's driver, whatever bit rate the guest set.

Ends when QEMU closes the connection.
"""
import os
import socket
import sys


def message(size):
    data = bytes(((i * 5 + i // 256) & 0x7F) for i in range(size))
    return b"\xf0" + data + b"\xf7"


def serve(conn):
    pending = b""
    cache = {}
    while True:
        got = conn.recv(4096)
        if not got:
            return
        pending += got
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            at = line.find(b"KWK-SYSEX ")
            if at < 0:
                continue
            words = line[at:].split()
            try:
                rounds, size = int(words[1]), int(words[2])
            except (IndexError, ValueError):
                continue
            if size not in cache:
                cache[size] = message(size)
            print("asked for", rounds, "messages of", size, "bytes", file=sys.stderr, flush=True)
            for r in range(rounds):
                conn.sendall(cache[size] + bytes([0x90, (60 + r) & 0x7F, 99]))


def main():
    if len(sys.argv) != 2:
        print("usage: serial_feeder.py SOCKET", file=sys.stderr)
        return 2
    path = sys.argv[1]
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    conn, _ = server.accept()
    server.close()
    try:
        serve(conn)
    except (BrokenPipeError, ConnectionResetError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
