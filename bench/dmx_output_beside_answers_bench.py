#!/usr/bin/env python3
"""Awaited RDM, Dorvane and DALI exchanges beside DMX output, over HTTP.

Starts the real quinmark-server on simulated benches (QM_SIM_BENCH) whose boxes
record each DMX frame once their line has carried it ("dmx_recorded_after_line")
and measures, per box (firmware 21, which reports time-out events, and firmware
15, which does not):

  output   RDM GET DEVICE_INFO (awaited) from one client while another sends
           513-slot DMX frames at 40 Hz (unawaited "dmx.send" every 25 ms);
  breaks   three unawaited DMX frames with 170 ms breaks, then an awaited GET;
  dorvane  the newer box: 40 Hz output beside Dorvane reads and DALI memory
           reads (DTR1, DTR0, READ MEMORY LOCATION);
  loss     the box lost both records of a DALI query and a later record showed
           it: the same query asked again, another client's different query
           and an unawaited DMX frame, at once; how long each waits;
  unanswered  an RDM GET to a UID nobody has ("timeout" is right): alone,
           then beside 40 Hz output (and the rate the output kept);
  dali     sim/benches/d4i.json: QUERY ACTUAL LEVEL asked again and again
           from 1 and from 4 clients, and 30 memory locations of bank 1.

Each call is a connection of its own, as from curl. Loopback only; every loop
is bounded in count and time. Standard library only.

    python3 bench/dmx_output_beside_answers_bench.py --server build/release/quinmark-server

Options: --seconds N (each timed part, per box; default 60), --rounds N
(breaks, loss, unanswered and dali; default 20), --only
output,breaks,dorvane,loss,unanswered,dali.
Exit code 2 when a figure misses its target.
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LOST_RECORDS = "the box lost records"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rpc(port, method, params, timeout=30.0):
    """One JSON-RPC call on a connection of its own: the reply object, {} when none came."""
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        try:
            conn.request("POST", "/", body, {"Content-Type": "application/json-rpc"})
            reply = conn.getresponse().read()
        finally:
            conn.close()
        return json.loads(reply)
    except (OSError, ValueError, http.client.HTTPException):
        return {}


class Service:
    """quinmark-server in daemon mode on a bench, its home and log in a temporary folder."""

    def __init__(self, binary, bench):
        self.dir = tempfile.mkdtemp(prefix="qm-dmx-bench-")
        env = dict(os.environ)
        for sub in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        env.update({"HOME": self.dir + "/home", "XDG_CONFIG_HOME": self.dir + "/config",
                    "XDG_DATA_HOME": self.dir + "/data", "XDG_CACHE_HOME": self.dir + "/cache",
                    "XDG_RUNTIME_DIR": self.dir + "/runtime", "QT_QPA_PLATFORM": "offscreen"})
        bench_path = os.path.join(self.dir, "bench.json")
        with open(bench_path, "w") as f:
            json.dump(bench, f)
        env["QM_SIM_BENCH"] = bench_path
        self.log_path = os.path.join(self.dir, "debug.txt")
        self.port = free_port()
        self.process = subprocess.Popen(
            [binary, "-d", "-p", str(self.port), "-l", self.log_path], env=env,
            stdout=open(os.path.join(self.dir, "stdout.txt"), "w"),
            stderr=open(os.path.join(self.dir, "stderr.txt"), "w"))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the service ended with %s" % self.process.returncode)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("the service did not listen within 60 s")

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            rpc(self.port, "application.quit", {}, timeout=10)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.send_signal(signal.SIGKILL)
                self.process.wait()

    def close(self, keep):
        self.stop()
        if keep:
            print("   (service folder kept: %s)" % self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def rdm_box(serial, firmware, **keys):
    box = {"serial": serial, "firmware": firmware,
           "dmx": [{"model": "rdm_responder", "uid": "0x7E2B00A1B2C3"}]}
    box.update(keys)
    return box


def newer_box():
    """The box of release 0x2014 with a Dorvane driver and a DALI gear (GTIN 11 22 33 ...)."""
    return rdm_box(1, 21, dmx_recorded_after_line=True, release="0x2014", subversion=12,
                   capabilities="0x26", registers={"41": 354, "48": 2},
                   dali=[{"model": "dali_gear", "short_address": 0, "gtin": "0x112233445566"}],
                   dorvane=[{"model": "dorvane_driver", "version": 276, "product_id": 16, "oem_id": 1,
                             "parameters": {"16358": 32}}])


def universes(port):
    """{firmware: {interface_type: universe_id}} from a "usb" search."""
    found = {}
    reply = rpc(port, "universe.search", {"interface_type": "usb"})
    for box in reply.get("result", []):
        kinds = found.setdefault(box.get("version"), {})
        for child in box.get("child_universes", []):
            kinds[child.get("interface_type")] = child.get("universe_id")
    return found


def rdm_get(tn, uid="7e2b00a1b2c3"):
    """GET DEVICE_INFO from 7A70:00000001 to `uid` (the responder 7E2B:00A1B2C3), transaction number tn."""
    frame = bytes.fromhex("cc0118" + uid + "7a7000000001") + bytes([tn]) + bytes.fromhex("0100000020006000")
    total = sum(frame) & 0xFFFF
    return list(frame) + [total >> 8, total & 0xFF]


def classify_get(reply, tn):
    """'right', 'wrong' (another transaction number), 'timeout' or 'error: ...'."""
    if "result" not in reply:
        return "error: " + json.dumps(reply.get("error", "no reply"))[:80]
    result = reply["result"]
    status = result.get("status")
    if status == "reply":
        data = result.get("bytes", [])
        if len(data) > 15:
            return "right" if data[15] == tn else "wrong"
        return "error: short reply %s" % data
    if status == "timeout":
        return "timeout"
    return "error: status %s" % status


def send_get(port, universe, tn):
    begun = time.monotonic()
    reply = rpc(port, "dmx.send", {"universe_id": universe, "bytes": rdm_get(tn), "expect_answer": True})
    return classify_get(reply, tn), time.monotonic() - begun


class Output(threading.Thread):
    """513-slot frames, unawaited, every 25 ms until stopped (at most `limit` frames)."""

    def __init__(self, port, universe, limit):
        super().__init__(daemon=True)
        self.params = {"universe_id": universe, "bytes": [0] + [slot & 0xFF for slot in range(1, 513)]}
        self.port = port
        self.limit = limit
        self.running = True
        self.sent = 0
        self.failed = 0
        self.slowest = 0.0
        self.seconds = 0.0

    def run(self):
        begun = time.monotonic()
        due = begun
        while self.running and self.sent < self.limit:
            before = time.monotonic()
            reply = rpc(self.port, "dmx.send", self.params)
            self.slowest = max(self.slowest, time.monotonic() - before)
            self.sent += 1
            if reply.get("result", {}).get("status") != "ok":
                self.failed += 1
            due += 0.025
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        self.seconds = time.monotonic() - begun

    def stop(self):
        self.running = False
        self.join()

    def summary(self):
        rate = self.sent / self.seconds if self.seconds else 0
        return "output %d frames (%.1f Hz), %d failed, slowest send %.0f ms" % (
            self.sent, rate, self.failed, self.slowest * 1000)


def ms(values):
    if not values:
        return "-"
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return "median %.0f ms, p99 %.0f ms, max %.0f ms" % (
        statistics.median(ordered) * 1000, p99 * 1000, ordered[-1] * 1000)


class Figures:
    def __init__(self):
        self.missed = []

    def check(self, ok, what):
        if not ok:
            self.missed.append(what)
            print("   MISSED: " + what)


def log_notes(text):
    """Lines of note in the service log: warnings, losses, answers in doubt."""
    keys = ("WARN", "CRIT", "lost records", "cannot be told", "in doubt", "Too many retries")
    return [line for line in text.splitlines() if any(k in line for k in keys)]


def print_notes(notes):
    """The count of lines of note and of lost records, then each distinct text (time stamp left out)."""
    print("log: %d lines of note, %d '%s'" % (len(notes), sum(LOST_RECORDS in n for n in notes), LOST_RECORDS))
    distinct = {}
    for line in notes:
        parts = line.split(" || ")
        text = " || ".join(parts[:1] + parts[2:]) if len(parts) > 2 else line
        distinct[text] = distinct.get(text, 0) + 1
    for text, count in list(distinct.items())[:8]:
        print("   %dx %s" % (count, text[:180]))


def rdm_boxes():
    """Both boxes, DMX recorded once the line carried it, an RDM responder on each line."""
    return {"boxes": [rdm_box(1, 21, dmx_recorded_after_line=True),
                      rdm_box(2, 15, dmx_recorded_after_line=True)]}


def dmx_universes(port):
    """(firmware, DMX universe) of each box, the newer first."""
    found = universes(port)
    return [(firmware, found[firmware]["dmx"]) for firmware in (21, 15)]


def part_output(args, figures):
    print("\n== RDM GET DEVICE_INFO beside 40 Hz output of 513 slots, %d s per box" % args.seconds)
    service = Service(args.server, rdm_boxes())
    try:
        for firmware, universe in dmx_universes(service.port):
            output = Output(service.port, universe, limit=int(args.seconds * 40 * 2))
            output.start()
            counts = {}
            latencies = []
            end = time.monotonic() + args.seconds
            asked = 0
            while time.monotonic() < end and asked < 100000:
                outcome, seconds = send_get(service.port, universe, asked & 0xFF)
                asked += 1
                latencies.append(seconds)
                key = outcome if not outcome.startswith("error") else "error"
                counts[key] = counts.get(key, 0) + 1
                if outcome.startswith("error") and counts[key] <= 3:
                    print("   firmware %d: %s" % (firmware, outcome))
            output.stop()
            timeouts = counts.get("timeout", 0)
            print("firmware %d: %d GETs: %d right, %d timeout (%.2f %%), %d other errors, %d wrong; %s" % (
                firmware, asked, counts.get("right", 0), timeouts, 100.0 * timeouts / asked,
                counts.get("error", 0), counts.get("wrong", 0), ms(latencies)))
            print("   " + output.summary())
            figures.check(timeouts <= asked / 100, "output, firmware %d: more than 1 %% timeout" % firmware)
            figures.check(counts.get("wrong", 0) == 0, "output, firmware %d: wrong replies" % firmware)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def part_breaks(args, figures):
    print("\n== three unawaited frames with 170 ms breaks, then an RDM GET, %d rounds per box" % args.rounds)
    service = Service(args.server, rdm_boxes())
    try:
        for firmware, universe in dmx_universes(service.port):
            counts = {}
            latencies = []
            for round_ in range(args.rounds):
                for _ in range(3):
                    sent = rpc(service.port, "dmx.send",
                               {"universe_id": universe, "bytes": [0, 1, 2], "break_time": 170000})
                    if sent.get("result", {}).get("status") != "ok":
                        counts["frame failed"] = counts.get("frame failed", 0) + 1
                outcome, seconds = send_get(service.port, universe, (0x40 + round_) & 0xFF)
                latencies.append(seconds)
                counts[outcome] = counts.get(outcome, 0) + 1
            print("firmware %d: %s; GET %s" % (firmware, json.dumps(counts, sort_keys=True), ms(latencies)))
            figures.check(counts.get("right", 0) == args.rounds, "breaks, firmware %d: not all right" % firmware)
    finally:
        service.close(args.keep)


def part_dorvane(args, figures):
    print("\n== newer box: 40 Hz output beside Dorvane reads and DALI memory reads, %d s" % args.seconds)
    service = Service(args.server, {"boxes": [newer_box(), rdm_box(2, 15)]})
    try:
        kinds = universes(service.port)[21]
        output = Output(service.port, kinds["dmx"], limit=int(args.seconds * 40 * 2))
        output.start()
        counts = {"dorvane": [0, 0, 0], "memory": [0, 0, 0]}  # asked, failed, wrong
        dorvane_seconds = []
        memory_seconds = []
        end = time.monotonic() + args.seconds
        while time.monotonic() < end and counts["dorvane"][0] < 100000:
            begun = time.monotonic()
            answer = rpc(service.port, "dorvane.send",
                         {"universe_id": kinds["dorvane"], "bytes": [89, 63, 230], "expect_answer": True})
            dorvane_seconds.append(time.monotonic() - begun)
            result = answer.get("result", {})
            counts["dorvane"][0] += 1
            if result.get("status") != "reply":
                counts["dorvane"][1] += 1
            elif result.get("bytes") != [89, 0, 32]:
                counts["dorvane"][2] += 1
            begun = time.monotonic()
            for first, second in ((0xC3, 0), (0xA3, 3)):  # DTR1: bank 0; DTR0: the GTIN's first byte
                rpc(service.port, "dali.send",
                    {"universe_id": kinds["dali"], "bytes": [first, second], "expect_answer": False})
            answer = rpc(service.port, "dali.send",
                         {"universe_id": kinds["dali"], "bytes": [0x01, 0xC5], "expect_answer": True})
            memory_seconds.append(time.monotonic() - begun)
            result = answer.get("result", {})
            counts["memory"][0] += 1
            if result.get("status") != "reply":
                counts["memory"][1] += 1
            elif result.get("bytes") != [0x11]:
                counts["memory"][2] += 1
        output.stop()
        for name, seconds in (("dorvane", dorvane_seconds), ("memory", memory_seconds)):
            asked, failed, wrong = counts[name]
            print("%s reads: %d, %d failed (%.2f %%), %d wrong; %s" % (
                name, asked, failed, 100.0 * failed / asked, wrong, ms(seconds)))
            figures.check(failed <= asked / 100, "dorvane part: more than 1 %% of %s reads failed" % name)
            figures.check(wrong == 0, "dorvane part: wrong %s reads" % name)
        print("   " + output.summary())
        notes = log_notes(service.log())
        lost = sum(LOST_RECORDS in n for n in notes)
        print_notes(notes)
        figures.check(lost == 0, "dorvane part: the log says '%s'" % LOST_RECORDS)
    finally:
        service.close(args.keep)


def part_loss(args, figures):
    print("\n== after a loss a later record showed: three clients at once, %d rounds per box" % args.rounds)
    bench = {"boxes": [{"serial": serial, "firmware": firmware,
                        "dali": [{"model": "dali_gear", "short_address": 0}],
                        "drop_records": {"after": 1, "count": 2}}
                       for serial, firmware in ((1, 21), (2, 15))]}
    names = ("same query again", "other query", "DMX frame")
    seconds = {(fw, name): [] for fw in (21, 15) for name in names}
    wrong = {(fw, name): 0 for fw in (21, 15) for name in names}
    losses_logged = 0
    for round_ in range(args.rounds):
        service = Service(args.server, bench)  # the box loses one run of records per start
        try:
            found = universes(service.port)
            for firmware in (21, 15):
                dali, dmx = found[firmware]["dali"], found[firmware]["dmx"]
                for command in ((0x00, 10), (0x01, 0xA0), (0x00, 20)):  # DAPC 10, the lost query, DAPC 20
                    rpc(service.port, "dali.send",
                        {"universe_id": dali, "bytes": list(command), "expect_answer": False})
                calls = (("dali.send", {"universe_id": dali, "bytes": [1, 160], "expect_answer": True}, [20]),
                         ("dali.send", {"universe_id": dali, "bytes": [1, 145], "expect_answer": True}, [0xFF]),
                         ("dmx.send", {"universe_id": dmx, "bytes": [0, 1, 2]}, None))
                results = [None] * len(calls)

                def client(i):
                    begun = time.monotonic()
                    reply = rpc(service.port, calls[i][0], calls[i][1])
                    results[i] = (reply, time.monotonic() - begun)

                threads = [threading.Thread(target=client, args=(i,)) for i in range(len(calls))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                for (method, params, expected), (reply, took), name in zip(calls, results, names):
                    seconds[(firmware, name)].append(took)
                    result = reply.get("result", {})
                    ok = (result.get("status") == "reply" and result.get("bytes") == expected) if expected \
                        else result.get("status") == "ok"
                    if not ok:
                        wrong[(firmware, name)] += 1
                        if wrong[(firmware, name)] <= 2:
                            print("   firmware %d, round %d, %s: %s" % (firmware, round_, name,
                                                                       json.dumps(reply)[:160]))
            service.stop()
            losses_logged += service.log().count(LOST_RECORDS)
        finally:
            service.close(args.keep)
    # Each start: both boxes lose the query's records, and the log says so.
    print("'%s' logged %d times in %d starts" % (LOST_RECORDS, losses_logged, args.rounds))
    figures.check(losses_logged >= 2 * args.rounds, "loss: a round whose records were not lost")
    for firmware in (21, 15):
        for name in names:
            values = seconds[(firmware, name)]
            print("firmware %d, %-16s median %4.0f ms, max %4.0f ms, not right %d of %d" % (
                firmware, name + ":", statistics.median(values) * 1000, max(values) * 1000,
                wrong[(firmware, name)], len(values)))
            figures.check(max(values) <= 0.5, "loss, firmware %d, %s: slower than 0.5 s" % (firmware, name))
            figures.check(wrong[(firmware, name)] == 0, "loss, firmware %d, %s: not right" % (firmware, name))


def send_absent_get(port, universe, tn):
    """GET DEVICE_INFO to 7E2B:00FFFFFF, a UID no responder on the line has.
    'right' ("timeout": nobody answered), 'wrong' (a reply) or 'error: ...'; and the seconds it took."""
    begun = time.monotonic()
    reply = rpc(port, "dmx.send", {"universe_id": universe, "bytes": rdm_get(tn, "7e2b00ffffff"),
                                        "expect_answer": True})
    took = time.monotonic() - begun
    if "result" not in reply:
        return "error: " + json.dumps(reply.get("error", "no reply"))[:80], took
    status = reply["result"].get("status")
    return ("right" if status == "timeout" else "wrong" if status == "reply" else "error: %s" % status), took


def part_unanswered(args, figures):
    print("\n== RDM GET nobody answers: alone (%d rounds) and beside 40 Hz output (%d s), per box" % (
        args.rounds, args.seconds))
    service = Service(args.server, rdm_boxes())
    try:
        for firmware, universe in dmx_universes(service.port):
            counts = {}
            alone = []
            for round_ in range(args.rounds):
                outcome, took = send_absent_get(service.port, universe, round_ & 0xFF)
                alone.append(took)
                counts[outcome] = counts.get(outcome, 0) + 1
            print("firmware %d, alone: %s; %s" % (firmware, json.dumps(counts, sort_keys=True), ms(alone)))
            output = Output(service.port, universe, limit=int(args.seconds * 40 * 2))
            output.start()
            beside = []
            counts_beside = {}
            end = time.monotonic() + args.seconds
            while time.monotonic() < end and len(beside) < 100000:
                outcome, took = send_absent_get(service.port, universe, len(beside) & 0xFF)
                beside.append(took)
                counts_beside[outcome] = counts_beside.get(outcome, 0) + 1
            output.stop()
            print("firmware %d, beside output: %s; %s" % (
                firmware, json.dumps(counts_beside, sort_keys=True), ms(beside)))
            print("   " + output.summary())
            for name, c in (("alone", counts), ("beside output", counts_beside)):
                figures.check(c.get("wrong", 0) == 0, "unanswered, firmware %d, %s: a reply" % (firmware, name))
                figures.check(sum(v for k, v in c.items() if k.startswith("error")) == 0,
                              "unanswered, firmware %d, %s: errors" % (firmware, name))
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def d4i_boxes():
    """sim/benches/d4i.json, its box once as firmware 21 and once as firmware 15."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "benches", "d4i.json")
    with open(path) as f:
        bench = json.load(f)
    newer = bench["boxes"][0]
    older = dict(newer, firmware=15, release="0x1810", subversion=6, serial=newer["serial"] + 1)
    bench["boxes"] = [newer, older]
    return bench, newer["dali"][0]["banks"]["1"]


def part_dali(args, figures):
    print("\n== DALI on the d4i bench: the same query from 1 and 4 clients, 30 memory locations, per box")
    bench, bank1 = d4i_boxes()
    service = Service(args.server, bench)
    try:
        found = universes(service.port)
        for firmware in (21, 15):
            dali = found[firmware]["dali"]
            query = {"universe_id": dali, "bytes": [0x01, 0xA0], "expect_answer": True}  # QUERY ACTUAL LEVEL

            def ask(calls, tally):
                for _ in range(calls):
                    result = rpc(service.port, "dali.send", query).get("result", {})
                    key = "reply" if result.get("status") == "reply" else str(result.get("status"))
                    tally[key] = tally.get(key, 0) + 1

            calls = max(4, args.rounds * 5)
            for clients in (1, 4):
                tallies = [dict() for _ in range(clients)]
                threads = [threading.Thread(target=ask, args=(calls // clients, tallies[i]))
                           for i in range(clients)]
                begun = time.monotonic()
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                took = time.monotonic() - begun
                tally = {}
                for t in tallies:
                    for k, v in t.items():
                        tally[k] = tally.get(k, 0) + v
                done = sum(tally.values())
                print("firmware %d, same query, %d client(s): %d calls, %.1f calls/s, %.1f ms per call; %s" % (
                    firmware, clients, done, done / took, 1000.0 * took * clients / done,
                    json.dumps(tally, sort_keys=True)))
                figures.check(tally.get("reply", 0) == done,
                              "dali, firmware %d, %d clients: not every query answered" % (firmware, clients))
            rounds = max(1, args.rounds // 4)
            seconds = []
            wrong = 0
            for _ in range(rounds):
                begun = time.monotonic()
                for first, second in ((0xC3, 1), (0xA3, 0)):  # DTR1 1, DTR0 0
                    rpc(service.port, "dali.send", {"universe_id": dali, "bytes": [first, second]})
                got = []
                for _ in range(30):
                    result = rpc(service.port, "dali.send",
                                 {"universe_id": dali, "bytes": [0x01, 0xC5], "expect_answer": True}).get("result", {})
                    got.append(result.get("bytes", [None])[0] if result.get("status") == "reply" else None)
                seconds.append(time.monotonic() - begun)
                # The gear puts the bank's header (last location, checksum, lock
                # byte) before the bench's bytes.
                if None in got or got[3:] != bank1[:27]:
                    wrong += 1
                    if wrong <= 2:
                        print("   firmware %d: bank 1 read %s" % (firmware, got))
            print("firmware %d, 30 memory locations of bank 1: %d rounds, %d not right; %s" % (
                firmware, rounds, wrong, ms(seconds)))
            figures.check(wrong == 0, "dali, firmware %d: memory locations not right" % firmware)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default="build/release/quinmark-server")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--only", default="output,breaks,dorvane,loss,unanswered,dali")
    parser.add_argument("--keep", action="store_true", help="keep the services' folders (logs)")
    args = parser.parse_args()
    args.seconds = min(args.seconds, 600)
    args.rounds = min(args.rounds, 1000)
    parts = {"output": part_output, "breaks": part_breaks, "dorvane": part_dorvane, "loss": part_loss,
             "unanswered": part_unanswered, "dali": part_dali}
    figures = Figures()
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    begun = time.monotonic()
    for name in args.only.split(","):
        parts[name](args, figures)
        print("   (load average %.2f %.2f %.2f)" % os.getloadavg())
    print("\nwall time %.0f s; %s" % (time.monotonic() - begun,
                                      "every target met" if not figures.missed
                                      else "%d targets missed" % len(figures.missed)))
    return 2 if figures.missed else 0


if __name__ == "__main__":
    sys.exit(main())
