#!/usr/bin/env python3
"""The first calls after many connections close at once, side by side with other builds, over HTTP.

Starts each quinmark-server given (--server, one or more, in turn) on an empty
simulated bench, opens --connections connections at once (default 2,200: past
the bound of 2,048), waits until the service has taken them up (its thread
count stops growing), closes them all and at once times six
"system.listMethods" calls one after another, each on a connection of its
own. Prints when each call was answered (seconds after the close), and the
service's threads and descriptors every 0.2 s from the close on: the first
call is answered about when libmicrohttpd has ended the closed connections'
threads.

    python3 bench/mass_close.py --server build/release/quinmark-server --server OTHER

Options: --connections N, --rounds N (default 1). Loopback only; standard
library only. Needs a hard limit of open files above --connections.
"""

import argparse
import os
import resource
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from body_stall_bench import small_call  # noqa: E402
from dmx_output_beside_answers_bench import Service  # noqa: E402


def counts(pid):
    """(threads, descriptors) of the process; -1 each when it is gone."""
    try:
        return len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1, -1


def mass_close(binary, connections):
    service = Service(binary, {"boxes": []})
    pid = service.process.pid
    try:
        idle = counts(pid)
        held = []
        for _ in range(connections):
            try:
                held.append(socket.create_connection(("127.0.0.1", service.port), timeout=5))
            except OSError:
                break
        growing = time.monotonic() + 20
        last = -1
        while time.monotonic() < growing:
            threads = counts(pid)[0]
            if threads == last:
                break
            last = threads
            time.sleep(0.5)
        holding = counts(pid)
        samples = []
        stop = threading.Event()
        closed = time.monotonic()

        def sample():
            while not stop.is_set():
                samples.append((time.monotonic() - closed,) + counts(pid))
                stop.wait(0.2)

        for s in held:
            s.close()
        closed = time.monotonic()
        sampler = threading.Thread(target=sample)
        sampler.start()
        calls = []
        for _ in range(6):
            status, _ = small_call(service.port, 20)
            calls.append((time.monotonic() - closed, status))
        time.sleep(1)
        stop.set()
        sampler.join()
        print("   %d connections held (threads, descriptors: idle %s, holding %s), all closed; calls answered at %s"
              % (len(held), idle, holding, ", ".join("%.3f s (%d)" % c for c in calls)))
        print("   threads, descriptors after the close: %s"
              % ", ".join("%.1f s %d/%d" % s for s in samples[:10]))
    finally:
        service.close(False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", required=True)
    parser.add_argument("--connections", type=int, default=2200)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for round_ in range(args.rounds):
        for binary in args.server:
            print("%s, round %d (load %.1f)" % (binary, round_ + 1, os.getloadavg()[0]), flush=True)
            mass_close(binary, args.connections)


if __name__ == "__main__":
    main()
