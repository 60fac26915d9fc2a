#!/usr/bin/env python3
"""What a client sees of failed monitor polls, on the simulated box of firmware 21.

One failed poll: the box's host runs the monitor 60 ms late after each request, and one poll fails (a different
moment each run); a client sends QUERY CONTROL GEAR PRESENT unawaited, then the same query awaited, again and
again, until the failed poll is behind it. A run is lost when an awaited call ends in an error; the log lines
"waited to go out; not sent" count those that ended while waiting to go out.

An outage: 150 polls fail in a row while 8 clients ask the box (4 QUERY ACTUAL LEVEL of a DALI gear, 4 RDM GETs of
a responder) again and again, until polls work again. For every call that ended with an error: how long it took
(median, largest, how many over 0.5 s and 1 s); and whether each client's next call, once polls work, is answered.

Failures that end (--ended): five polls fail in a row ("fail_polls" count 5: the fifth makes the outage, and the
failures are over then) while 3 clients ask QUERY ACTUAL LEVEL for 5 s: the errors, those of calls begun once the log
said the polls were out (asked: none), and how long after that line the first call was answered.

Beside DMX output (--output): polls fail for 3 s ("for_ms"; a build whose simulated box lacks it gets 14 failed polls
instead, said so) while 8 clients ask (4 DALI, 4 RDM GETs) and one client sends 513-slot DMX frames every 25 ms:
the longest wait for an error (asked: within 0.5 s) and how long the output frames took during the failures.

Lost replies (--replies): the box's replies are lost for 300 ms from the reply to the fourth DALI request on
("fail_replies"), a client asking the same query again and again: the longest call, and whether any said "busy".

    python3 bench/poll_outage_bench.py BINARY [BINARY ...] [--runs 15] [--ended] [--output] [--replies]

e.g. build/release/quinmark-server beside an older build's binary (one row per binary).
"""

import argparse
import json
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


def clients_until(service, ask, clients, seconds):
    """Runs `clients` threads calling ask(k) for `seconds`: (start, took, reply) of every call."""
    calls, lock = [], threading.Lock()
    stop = time.monotonic() + seconds

    def client(k):
        while time.monotonic() < stop:
            start = time.monotonic()
            reply = ask(k)
            with lock:
                calls.append((start, time.monotonic() - start, reply, k))

    threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
    for t in threads:
        t.start()
    return threads, calls


def watch_log(service, text, seen, until):
    """Notes in seen[0] the time `text` first shows in the log."""
    while time.monotonic() < until and seen[0] is None:
        if text in service.log():
            seen[0] = time.monotonic()
        time.sleep(0.005)


def ended(binary):
    service = Service(binary, {"boxes": [{"serial": 1, "firmware": 21, "dali": [GEAR],
                                          "fail_polls": {"after": 300, "count": 5}}]})
    try:
        universe, _ = universes(service.port)
        seen = [None]
        threads, calls = clients_until(service, lambda k: dali(service.port, universe, True, 0xA0), 3, 5)
        watch_log(service, "USB monitor: the polls are out", seen, time.monotonic() + 5)
        for t in threads:
            t.join()
        errors = [c for c in calls if "error" in c[2]]
        if seen[0] is None:
            return len(errors), None, None
        after = [c for c in errors if c[0] > seen[0]]
        answered = [c[0] + c[1] - seen[0] for c in calls if c[0] > seen[0] and "result" in c[2]]
        return len(errors), len(after), min(answered) if answered else None
    finally:
        service.stop()


def beside_output(binary):
    box = {"serial": 1, "firmware": 21, "dali": [GEAR], "dmx": [RESPONDER], "fail_polls": {"after": 1500, "for_ms": 3000}}
    note = ""
    try:
        service = Service(binary, {"boxes": [box]})
    except NotStarted:
        box["fail_polls"] = {"after": 1500, "count": 14}
        service, note = Service(binary, {"boxes": [box]}), " (14 failed polls: its box lacks \"for_ms\")"
    try:
        dali_universe, dmx_universe = universes(service.port)

        def ask(k):
            if k == 8:
                reply = rpc(service.port, "dmx.send", {"universe_id": dmx_universe, "bytes": [0] * 513})
                time.sleep(0.025)
                return reply
            if k % 2 == 0:
                return dali(service.port, dali_universe, True, 0xA0)
            return rpc(service.port, "dmx.send", {"universe_id": dmx_universe, "bytes": rdm_get(0x51),
                                                  "expect_answer": True}, timeout=120)

        began, ended_at = [None], [None]
        threads, calls = clients_until(service, ask, 9, 16)
        watch_log(service, "USB monitor polls fail", began, time.monotonic() + 16)
        watch_log(service, "USB monitor polls work again", ended_at, time.monotonic() + 16)
        for t in threads:
            t.join()
        errors = [c[1] for c in calls if c[3] != 8 and "error" in c[2]]
        inside = [c[1] for c in calls if c[3] == 8 and began[0] and ended_at[0] and began[0] < c[0] < ended_at[0]]
        return errors, inside, note
    finally:
        service.stop()


def lost_replies(binary):
    box = {"serial": 1, "firmware": 21, "dali": [GEAR], "fail_replies": {"command": 10, "after": 3, "for_ms": 300}}
    service = Service(binary, {"boxes": [box]})
    try:
        universe, _ = universes(service.port)
        longest, busy = 0.0, 0
        for _ in range(40):
            start = time.monotonic()
            reply = dali(service.port, universe, True, 0x9A)
            longest = max(longest, time.monotonic() - start)
            busy += "busy" in json.dumps(reply)
        return longest, busy, service.log().count("still not reported")
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--ended", action="store_true")
    parser.add_argument("--output", action="store_true")
    parser.add_argument("--replies", action="store_true")
    args = parser.parse_args()
    scenes = args.ended or args.output or args.replies
    for binary in args.binaries:
        try:
            if args.ended:
                for run in range(3):
                    errors, after, first = ended(binary)
                    print("%s: 5 failed polls, 3 clients: %d errors, %s begun once the polls were out; first answer "
                          "%s after that" % (binary, errors, after, "-" if first is None else "%.3f s" % first))
            if args.output:
                errors, inside, note = beside_output(binary)
                print("%s: 3 s of failed polls beside DMX output%s: %d errors, longest wait %.3f s (%d over 0.5 s);"
                      " output frames meanwhile: %d, median %.3f s, largest %.3f s"
                      % (binary, note, len(errors), max(errors or [0]), sum(e > 0.5 for e in errors), len(inside),
                         statistics.median(inside or [0]), max(inside or [0])))
            if args.replies:
                longest, busy, log_lines = lost_replies(binary)
                print("%s: replies lost for 300 ms: longest call %.3f s, %d said busy, %d \"still not reported\""
                      % (binary, longest, busy, log_lines))
            if scenes:
                continue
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
