#!/usr/bin/env python3
"""Asks a window to close the way a window manager's close box does: a WM_DELETE_WINDOW client message.

Usage: wmclose.py WINDOW_ID   (decimal or 0x hex; the display comes from $DISPLAY, a local one)

There is no window manager in a bare virtual X server and xdotool has no command that sends this
message, so this speaks the few X11 requests it needs over the local socket, with the standard
library only. It assumes a server without access control, such as a private Xvfb.
"""
import os
import socket
import struct
import sys

OP_INTERN_ATOM = 16
OP_SEND_EVENT = 25
OP_GET_INPUT_FOCUS = 43
EVENT_CLIENT_MESSAGE = 33


def pad4(n):
    return (4 - n % 4) % 4


def receive(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise RuntimeError("the X server closed the connection")
        data += chunk
    return data


def connect():
    display = os.environ.get("DISPLAY", "")
    if not display.startswith(":"):
        raise RuntimeError(f"need a local DISPLAY such as :1, not {display!r}")
    number = display[1:].split(".")[0]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.connect(f"/tmp/.X11-unix/X{number}")
    # Little-endian, protocol 11.0, no authorisation.
    sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    status, _, _, _, extra = struct.unpack("<BBHHH", receive(sock, 8))
    body = receive(sock, extra * 4)
    if status != 1:
        raise RuntimeError("the X server refused the connection: " + body.decode("latin-1", "replace").strip("\0"))
    return sock


def reply(sock):
    """Reads the reply to the last request; an X error becomes an exception."""
    head = receive(sock, 32)
    if head[0] == 0:
        raise RuntimeError(f"X error {head[1]} (bad value {struct.unpack('<I', head[4:8])[0]:#x})")
    extra = struct.unpack("<I", head[4:8])[0]
    return head + receive(sock, extra * 4)


def intern_atom(sock, name):
    raw = name.encode("ascii")
    length = 2 + (len(raw) + pad4(len(raw))) // 4
    sock.sendall(struct.pack("<BBHHxx", OP_INTERN_ATOM, 0, length, len(raw)) + raw + b"\0" * pad4(len(raw)))
    return struct.unpack("<I", reply(sock)[8:12])[0]


def send_delete_window(sock, window):
    protocols = intern_atom(sock, "WM_PROTOCOLS")
    delete_window = intern_atom(sock, "WM_DELETE_WINDOW")
    event = struct.pack("<BBHII5I", EVENT_CLIENT_MESSAGE, 32, 0, window, protocols, delete_window, 0, 0, 0, 0)
    # An empty event mask sends the event to the client that created the window.
    sock.sendall(struct.pack("<BBHII", OP_SEND_EVENT, 0, 11, window, 0) + event)
    # A round trip, so that an error (a wrong window id) is seen before we report success.
    sock.sendall(struct.pack("<BxH", OP_GET_INPUT_FOCUS, 1))
    reply(sock)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        with connect() as sock:
            send_delete_window(sock, int(sys.argv[1], 0))
    except (OSError, RuntimeError, ValueError) as error:
        print(f"wmclose.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
