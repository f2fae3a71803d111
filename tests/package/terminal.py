#!/usr/bin/env python3
"""Runs a command on a terminal of its own, as a person at a keyboard would, and types the answers to
its prompts.

    terminal.py [--answer PROMPT TEXT]... [--timeout SECONDS] -- COMMAND [ARG...]

Each TEXT is typed, with Enter, once its PROMPT has appeared, in the order given; an answer is never
typed before its prompt, since a program that turns echo off flushes what was typed before. Everything
the command writes goes to standard output. The exit status is the command's; 124 when it runs past
the time-out (it is then killed), 1 when a prompt never came."""
import argparse
import os
import pty
import select
import signal
import sys
import time


def run(command, answers, timeout):
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    deadline = time.monotonic() + timeout
    seen = b""
    status = None
    # Ends when the command ends, not when the terminal closes: a daemon it started may keep it open.
    while status is None:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print(f"\nterminal.py: {command[0]} still ran after {timeout:g} s", file=sys.stderr)
            return 124
        ready, _, _ = select.select([fd], [], [], min(left, 0.2))
        data = read(fd) if ready else b""
        if not data:
            done, waited = os.waitpid(pid, os.WNOHANG)
            if done:
                status = waited
                while time.monotonic() < deadline:  # what it wrote just before it ended
                    ready, _, _ = select.select([fd], [], [], 0.1)
                    data = read(fd) if ready else b""
                    if not data:
                        break
                    sys.stdout.buffer.write(data)
            continue
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        seen += data
        while answers and answers[0][0].encode() in seen:
            prompt, text = answers.pop(0)
            seen = seen[seen.index(prompt.encode()) + len(prompt.encode()):]
            os.write(fd, text.encode() + b"\n")
    sys.stdout.buffer.flush()
    os.close(fd)
    if answers:
        print(f"terminal.py: {command[0]} never asked \"{answers[0][0]}\"", file=sys.stderr)
        return 1
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


def read(fd):
    try:
        return os.read(fd, 4096)
    except OSError:  # EIO: nothing holds the terminal's other side any more
        return b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", nargs=2, action="append", default=[], metavar=("PROMPT", "TEXT"))
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    sys.exit(run(command, [tuple(a) for a in options.answer], options.timeout))


if __name__ == "__main__":
    main()
