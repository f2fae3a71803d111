#!/usr/bin/env python3
"""velmora-gateway under password guessing: an honest client's latency (its login checked before, so
cached) and the gateway's memory, quiet and then while 4 clients guess as fast as they can, side by
side in one run; then how long SIGTERM takes. Usage: hostile.py GATEWAY-PROGRAM [SECONDS]."""
import signal, socket, statistics, sys, threading, time

import gatewayrun

program = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
gateway, port = gatewayrun.start(program, "hostile", "demo", 1000000)

def status(field):
    with open(f"/proc/{gateway.pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024
    return -1

def send(user, password, wait=True):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"user={user}&pass={password}&smsto=07700900001&smsmsg=Hi&smsfrom=Shop|".encode())
    if not wait:
        s.close()
        return b""
    s.settimeout(60)
    data = b""
    while True:
        d = s.recv(4096)
        if not d:
            break
        data += d
    s.close()
    return data

refused = {"quiet": 0, "attacked": 0}
def honest(n, phase):
    times = []
    for _ in range(n):
        t = time.monotonic()
        try:
            reply = send("demo", "pw")
        except OSError:
            reply = b""
        if b"00 Accepted" in reply:
            times.append((time.monotonic() - t) * 1000)
        else:
            refused[phase] += 1
        time.sleep(0.05)
    return times

send("demo", "pw")  # the first login is checked; the cache knows it from then on
quiet = honest(40, "quiet")
quiet_rss = status("VmRSS")

stop = threading.Event()
guesses = [0] * 4
def guess(i):
    while not stop.is_set():
        try:
            send("nobody", f"guess{guesses[i]}", wait=False)
            guesses[i] += 1
        except OSError:
            time.sleep(0.01)
workers = [threading.Thread(target=guess, args=(i,), daemon=True) for i in range(4)]
for w in workers:
    w.start()
start = time.monotonic()
attacked = []
while time.monotonic() - start < seconds:
    attacked += honest(5, "attacked")
attacked_rss = status("VmRSS")
peak = status("VmHWM")
stop.set()
for w in workers:
    w.join()
t = time.monotonic()
gateway.send_signal(signal.SIGTERM)
gateway.wait(timeout=300)
stopped = time.monotonic() - t

def row(name, values, rss, failed):
    q = statistics.quantiles(values, n=20) if len(values) > 1 else values * 19
    print(f"{name:<28}{statistics.median(values):>10.1f}{q[18]:>10.1f}{max(values):>10.1f}{rss:>10}{failed:>10}")
print(f"{'':<28}{'median ms':>10}{'p95 ms':>10}{'max ms':>10}{'RSS MiB':>10}{'not 00':>10}")
row("honest send, quiet", quiet, quiet_rss, refused["quiet"])
row("honest send, 4 guessing", attacked or [0.0], attacked_rss, refused["attacked"])
print(f"guesses sent: {sum(guesses)} in {seconds:.0f} s; peak RSS {peak} MiB; SIGTERM ended it in {stopped:.2f} s")
