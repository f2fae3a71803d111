#!/usr/bin/env python3
"""velmora-gateway taking one very large send while others keep sending: how long the large one takes,
and how long the event thread keeps everyone else waiting meanwhile, measured two ways: a request
line that the gateway refuses at once ("x|", answered without a login or the store: the event
thread's own delay) and an ordinary send of one recipient (login cached, stored and synced). Goal:
no answer waits more than 100 ms because of the large send. Usage: bigsend.py GATEWAY-PROGRAM
[RECIPIENTS] [--numbers]; the default, 349,000 two-digit recipients, fills the 1 MiB request line."""
import socket, sys, threading, time

import gatewayrun

program = sys.argv[1]
recipients = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 349000
numbers = "--numbers" in sys.argv
gateway, port = gatewayrun.start(program, "bigsend", "shop", 100000000,
                                 "[numbers]\ndefault-region = GB\n" if numbers else "")


def ask(line):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(120)
    s.sendall(line.encode())
    data = b""
    while True:
        d = s.recv(65536)
        if not d:
            break
        data += d
    s.close()
    return data.decode(errors="replace").strip().splitlines()[-1] if data else "(no answer)"


def send(to):
    return ask(f"user=shop&pass=pw&smsto={to}&smsmsg=Hi&smsfrom=Shop|")


if numbers:  # UK mobile numbers, distinct: about 75,000 fill the request line
    big = ",".join("07700%06d" % i for i in range(recipients))
else:  # two digits each: usable as received, repeats kept
    big = ",".join(str(10 + i % 90) for i in range(recipients))
send("07700900001")  # the login is checked once and cached
result = {}


def large():
    start = time.monotonic()
    result["line"] = send(big)
    result["seconds"] = time.monotonic() - start


def during(probe, out):
    while "line" not in result:
        start = time.monotonic()
        probe()
        out.append((time.monotonic() - start) * 1000)


# Quiet first, for comparison: the same two probes for two seconds without the large send.
quiet_pings, quiet_sends = [], []
result["line"] = None
stop = time.monotonic() + 2


def quiet(probe, out):
    while time.monotonic() < stop:
        start = time.monotonic()
        probe()
        out.append((time.monotonic() - start) * 1000)


quiet_threads = [threading.Thread(target=quiet, args=(lambda: ask("x|"), quiet_pings)),
                 threading.Thread(target=quiet, args=(lambda: send("07700900002"), quiet_sends))]
for t in quiet_threads:
    t.start()
for t in quiet_threads:
    t.join()
del result["line"]

pings, sends = [], []
threads = [threading.Thread(target=large),
           threading.Thread(target=during, args=(lambda: ask("x|"), pings)),
           threading.Thread(target=during, args=(lambda: send("07700900002"), sends))]
for t in threads:
    t.start()
for t in threads:
    t.join()
gateway.terminate()
gateway.wait()


def summary(values):
    values = sorted(values)
    return (f"{len(values)} answered, median {values[len(values) // 2]:.1f} ms, "
            f"p99 {values[int(len(values) * 0.99)]:.1f} ms, max {values[-1]:.1f} ms") if values else "none answered"


print(f"large send: {recipients} recipients, {len(big) + 1} bytes{' with [numbers]' if numbers else ''}: "
      f"{result['line'][:60]} in {result['seconds']:.2f} s")
print(f"  refused at once meanwhile:     {summary(pings)}")
print(f"  one-recipient sends meanwhile: {summary(sends)}")
print(f"  quiet, before it: refused at once {summary(quiet_pings)}")
print(f"                    one-recipient sends {summary(quiet_sends)}")
