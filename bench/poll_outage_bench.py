#!/usr/bin/env python3
"""What a client sees of failed monitor polls, on the simulated box of firmware 21.

One failed poll: the box's host runs the monitor 60 ms late after each request, and one poll fails (a different
moment each run); a client sends QUERY CONTROL GEAR PRESENT unawaited, then the same query awaited, again and
again, until the failed poll is behind it. A run is lost when an awaited call ends in an error; the log lines
"waited to go out; not sent" count those that ended while waiting to go out.

An outage: 150 polls fail in a row while 8 clients ask the box (4 QUERY ACTUAL LEVEL of a DALI gear, 4 RDM GETs of
a responder) again and again, until polls work again. For every call that ended with an error: how long it took
(median, largest, how many over 0.5 s and 1 s); and whether each client's next call, once polls work, is answered.

    python3 bench/poll_outage_bench.py BINARY [BINARY ...] [--runs 15]

e.g. build/release/quinmark-server beside an older build's binary (one row per binary).
"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dmx_output_beside_answers_bench import NotStarted, Service, rpc  # noqa: E402

GEAR = {"model": "dali_gear", "short_address": 0}
RESPONDER = {"model": "rdm_responder", "uid": "0x7E2B00A1B2C3"}


def rdm_get(tn):
    frame = bytes.fromhex("cc01187e2b00a1b2c37a7000000001") + bytes([tn]) + bytes.fromhex("0100000020006000")
    total = sum(frame) & 0xFFFF
    return list(frame + bytes([total >> 8, total & 0xFF]))


def universes(port):
    """The box's DALI and DMX universe ids."""
    found = {}
    for box in rpc(port, "universe.search", {"interface_type": "usb"}, timeout=60).get("result", []):
        for child in box.get("child_universes", []):
            found.setdefault(child.get("interface_type"), child.get("universe_id"))
    return found.get("dali"), found.get("dmx")


def dali(port, universe, awaited, command=0x91):
    return rpc(port, "dali.send", {"universe_id": universe, "bytes": [1, command], "expect_answer": awaited},
               timeout=120)


def one_failed_poll_run(binary, after):
    """Whether an awaited call failed, and how many waited to go out, with the poll after `after` failing."""
    service = Service(binary, {"boxes": [{"serial": 1, "firmware": 21, "dali": [GEAR],
                                          "monitor_hold_back": {"one_in": 1, "min_ms": 60, "max_ms": 60},
                                          "fail_polls": {"after": after, "count": 1}}]})
    try:
        universe, _ = universes(service.port)
        failed, more = 0, 4
        for _ in range(400):
            if "USB monitor polls work again" in service.log():
                more -= 1
                if more == 0:
                    break
            dali(service.port, universe, False)
            failed += "error" in dali(service.port, universe, True)
        return failed, service.log().count("waited to go out; not sent")
    finally:
        service.stop()


def outage(binary, clients=8, failed_polls=150):
    service = Service(binary, {"boxes": [{"serial": 1, "firmware": 21, "dali": [GEAR], "dmx": [RESPONDER],
                                          "fail_polls": {"after": 300, "count": failed_polls}}]})
    try:
        dali_universe, dmx_universe = universes(service.port)
        errors, answered_after = [], []
        lock = threading.Lock()
        works = threading.Event()

        def ask(k):
            if k % 2 == 0:
                reply = dali(service.port, dali_universe, True, 0xA0)
                return reply, "result" in reply and reply["result"].get("status") == "reply"
            reply = rpc(service.port, "dmx.send", {"universe_id": dmx_universe, "bytes": rdm_get(0x51),
                                                   "expect_answer": True}, timeout=120)
            return reply, "result" in reply and reply["result"].get("status") == "reply"

        def client(k):
            deadline = time.monotonic() + 300
            while not works.is_set() and time.monotonic() < deadline:
                start = time.monotonic()
                reply, _ = ask(k)
                took = time.monotonic() - start
                if "error" in reply:
                    with lock:
                        errors.append(took)
            _, ok = ask(k)
            with lock:
                answered_after.append(ok)

        def watch():
            while not works.is_set():
                if "USB monitor polls work again" in service.log():
                    works.set()
                time.sleep(0.05)

        threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        works.set()
        return errors, answered_after
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    for binary in args.binaries:
        try:
            lost, waited = 0, 0
            for run in range(args.runs):
                failed, not_sent = one_failed_poll_run(binary, 40 + 10 * run)
                lost += failed > 0
                waited += not_sent
            print("%s: one failed poll: %d of %d runs lost a call (%d ended waiting to go out)"
                  % (binary, lost, args.runs, waited))
            errors, after = outage(binary)
            if errors:
                print("  150 failed polls, 8 clients: %d calls ended in an error, waited median %.3f s, largest %.3f s;"
                      " %d over 0.5 s, %d over 1 s" % (len(errors), statistics.median(errors), max(errors),
                                                       sum(e > 0.5 for e in errors), sum(e > 1 for e in errors)))
            else:
                print("  150 failed polls, 8 clients: no call ended in an error")
            print("  once polls work: %d of %d clients answered" % (sum(after), len(after)))
        except NotStarted as e:
            print("%s: %s" % (binary, e))


if __name__ == "__main__":
    main()
