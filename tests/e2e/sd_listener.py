#!/usr/bin/env python3
"""A datagram socket of the test's own that stands for systemd: the notify socket
(NOTIFY_SOCKET) or the journal's socket (/run/systemd/journal/socket). Every datagram is
written to --out as one record: its KEY=value lines, then a line "--". The journal's binary
form of a value (a name, a newline, a 64-bit little-endian length, the value) is decoded.
Writes --ready once it listens."""
import argparse
import os
import socket
import struct


def fields(data):
    out = []
    while data:
        nl = data.find(b"\n")
        line = data if nl < 0 else data[:nl]
        if b"=" in line:
            out.append(line)
            data = b"" if nl < 0 else data[nl + 1:]
            continue
        # NAME\n<u64 length><value>\n
        name = line
        rest = data[nl + 1:]
        (length,) = struct.unpack("<Q", rest[:8])
        out.append(name + b"=" + rest[8:8 + length])
        data = rest[8 + length + 1:]
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--socket", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--ready", required=True)
    a = p.parse_args()
    if os.path.exists(a.socket):
        os.unlink(a.socket)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(a.socket)
    os.chmod(a.socket, 0o666)
    open(a.ready, "w").close()
    with open(a.out, "ab", buffering=0) as out:
        while True:
            data = s.recv(1 << 20)
            out.write(b"\n".join(fields(data)) + b"\n--\n")


if __name__ == "__main__":
    main()
