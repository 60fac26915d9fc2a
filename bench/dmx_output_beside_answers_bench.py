#!/usr/bin/env python3
"""Awaited RDM, Dorvane and DALI exchanges beside DMX output, over HTTP, side by side with other builds.

Starts each quinmark-server given (--server, one or more) on simulated benches
(QM_SIM_BENCH) and measures, per box where it says so (firmware 21, which
reports time-out events, and firmware 15, which does not):

  output   RDM GET DEVICE_INFO (awaited) from one client while another sends
           513-slot DMX frames at 40 Hz (unawaited "dmx.send" every 25 ms);
           boxes that record each DMX frame once their line has carried it;
  breaks   three unawaited DMX frames with 170 ms breaks, then an awaited GET;
  dorvane  the newer box: 40 Hz output beside Dorvane reads and DALI memory
           reads (DTR1, DTR0, READ MEMORY LOCATION);
  loss     the box lost both records of a DALI query and a later record showed
           it: the same query asked again, another client's different query
           and an unawaited DMX frame, at once; how long each waits;
  unanswered  an RDM GET to a UID nobody has ("timeout" is right): alone,
           then beside 40 Hz output (and the rate the output kept);
  search   "universe.search" of the firmware-15 box's DMX universe (RDM
           discovery and the Wystrel search; RDM discovery alone), with one
           responder on the line and with nothing on it;
  dali     sim/benches/d4i.json: QUERY ACTUAL LEVEL asked again and again
           from 1 and from 4 clients, and 30 memory locations of bank 1;
  params   sim/benches/d4i.json: "device.param.list" of each gear with every
           group (the memory banks too): 136 parameters of the D4i gear, 82 of
           the one with bank 1 only;
  commission  18 gear without short addresses, on a box of firmware 21 and
           on one of firmware 15: the step search a commissioning client runs
           ("initialise_all", "search_single" until it finds none,
           "end_search").

Every verdict that the box's records contradict is counted as false: a
"timeout", -6 ("Timeout error."), -21 (in doubt) or another error where the
responder, driver or gear answered (output, breaks, dorvane, dali, params,
commission); the target is none.

With more than one --server, each pass runs every part on every build, one
after the other on the same bench, in turn (the order reversed every other
pass), and the end prints a table: each figure per build and its ratio to the
first build's, with the target (a time within 1.1 x, a rate at least 0.9 x;
an unanswered GET beside output may take the real line time of the frame
ahead beyond 1.1 x). Targets are judged for every build but the first. A
build that refuses a part's bench (an older one that lacks a bench key) is
said to, and that part's figures are "-" for it.

Each call is a connection of its own, as from curl. Loopback only; every loop
is bounded in count and time. Standard library only.

    python3 bench/dmx_output_beside_answers_bench.py --server build/release/quinmark-server
    python3 bench/dmx_output_beside_answers_bench.py --side-by-side \\
        --server 255ed1e=/path/to/255ed1e/build/release/quinmark-server --server main=build/release/quinmark-server

Options: --server [LABEL=]PATH (again for more builds; the first is the one
the others are compared with), --seconds N (each timed part, per box; default
60), --rounds N (breaks, loss, unanswered, dali; params and commission take
rounds / 10; default 20), --passes N (default 1), --commission-gear N (the
gear of the commission part; default 18), --only
output,breaks,dorvane,loss,unanswered,search,dali,params,commission,
--side-by-side (the parts and sizes of the table: every part but loss,
--seconds 6, --rounds 10, --passes 2, unless given).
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
# A 513-slot frame on the line: break 176 us, mark after break 12 us, 44 us a slot.
OUTPUT_FRAME_SECONDS = (176 + 12 + 513 * 44) / 1e6


def verdict(reply):
    """What a send or read ended in: 'reply' (a result with an answer or none awaited), 'timeout',
    '-6', '-21', '-12', 'no reply' (no HTTP answer) or 'error: ...'."""
    if "result" in reply:
        status = reply["result"].get("status", "reply") if isinstance(reply["result"], dict) else "reply"
        return {"reply": "reply", "ok": "reply", "timeout": "timeout"}.get(status, "error: status %s" % status)
    if not reply:
        return "no reply"
    message = str(reply.get("error", {}).get("message", ""))
    for key, code in (("Timeout error", "-6"), ("could not be told", "-21"), ("Packet not an answer", "-21"),
                      ("Too many retries", "-12")):
        if key in message:
            return code
    return "error: " + message[:100]


class Figures:
    """One build's figures: times (seconds, the median is shown), rates (events over seconds) and
    false verdicts (count over asked), each under a name; and the correctness checks it missed."""

    def __init__(self, label, judged):
        self.label = label
        self.judged = judged  # its targets count (every build but the one compared with)
        self.missed = []
        self.rows = {}
        self.not_run = {}  # part: why

    def check(self, ok, what):
        if not ok:
            print("   %s: %s" % ("MISSED" if self.judged else "(baseline) missed", what))
            if self.judged:
                self.missed.append(what)

    def time(self, name, seconds, allowance=0.0, target=True):
        row = self.rows.setdefault(name, {"kind": "time", "values": [], "allowance": allowance, "target": target})
        row["values"].extend(seconds)

    def rate(self, name, events, seconds, unit, allowance=0.0, target=True):
        """`allowance`: seconds each event's period may be longer than the compared build's, for
        line time that really went before it (see part_unanswered)."""
        row = self.rows.setdefault(name, {"kind": "rate", "events": 0, "seconds": 0.0, "unit": unit,
                                          "allowance": allowance, "target": target})
        row["events"] += events
        row["seconds"] += seconds

    def false(self, name, tally, asked):
        """`tally`: {verdict: count} of the calls whose answer the box reported; all but 'reply' are false."""
        row = self.rows.setdefault(name, {"kind": "false", "asked": 0, "tally": {}})
        row["asked"] += asked
        for key, count in tally.items():
            if key != "reply" and count:
                row["tally"][key] = row["tally"].get(key, 0) + count
        false = sum(v for k, v in tally.items() if k != "reply")
        self.check(false == 0, "%s: %d false verdicts %s" % (name, false, json.dumps(tally, sort_keys=True)))


def shown(row):
    """A row's figure as text, and its number (None for false verdicts)."""
    if row is None:
        return "-", None
    if row["kind"] == "time":
        if not row["values"]:
            return "-", None
        value = statistics.median(row["values"])
        return ("%.0f ms" % (value * 1000) if value < 10 else "%.2f s" % value), value
    if row["kind"] == "rate":
        value = row["events"] / row["seconds"] if row["seconds"] else 0.0
        return "%.1f %s" % (value, row["unit"]), value
    false = sum(row["tally"].values())
    detail = ", ".join("%d %s" % (v, k) for k, v in sorted(row["tally"].items()))
    return "%d of %d%s" % (false, row["asked"], " (%s)" % detail if detail else ""), None


def print_table(all_figures):
    """The figures of every build side by side, each later build's against the first one's."""
    base = all_figures[0]
    names = []
    for figures in all_figures:
        for name in figures.rows:
            if name not in names:
                names.append(name)
    header = "| figure | " + " | ".join(f.label for f in all_figures)
    header += "".join(" | %s / %s" % (f.label, base.label) for f in all_figures[1:]) + " | target |"
    print("\n" + header)
    print("|---" * (header.count("|") - 1) + "|")
    for name in names:
        cells = [shown(f.rows.get(name)) for f in all_figures]
        row = next(f.rows[name] for f in all_figures if name in f.rows)
        base_value = cells[0][1]
        line = "| %s | %s" % (name, " | ".join(text for text, _ in cells))
        if row["kind"] == "false":
            target = "none"
        elif not row["target"]:
            target = "(shown)"
        elif row["kind"] == "rate" and row["allowance"]:
            target = ">= 0.9 x or period + %.0f ms" % (row["allowance"] * 1000)
        elif row["kind"] == "rate":
            target = ">= 0.9 x"
        elif row["allowance"]:
            target = "<= 1.1 x or + %.0f ms" % (row["allowance"] * 1000)
        else:
            target = "<= 1.1 x"
        for figures, (text, value) in zip(all_figures[1:], cells[1:]):
            if row["kind"] == "false" or value is None or not base_value:
                line += " | -"
                continue
            ratio = value / base_value
            extra = ""
            if row["kind"] == "time":
                met = value <= max(1.1 * base_value, base_value + row["allowance"])
                if row["allowance"]:
                    extra = " (%+.0f ms)" % ((value - base_value) * 1000)
            else:
                met = ratio >= 0.9 or (value and 1 / value <= 1 / base_value + row["allowance"])
                if row["allowance"]:
                    extra = " (period %+.0f ms)" % ((1 / value - 1 / base_value) * 1000 if value else 0)
            if not row["target"]:
                met = True
            # Two decimals, three where two would hide which side of the target it is.
            close = min(abs(ratio - 1.1), abs(ratio - 0.9)) < 0.005
            line += (" | %.3f%s%s" if close else " | %.2f%s%s") % (ratio, extra, "" if met else " MISSED")
            if not met and figures.judged:
                figures.missed.append("%s: %.2f x %s's" % (name, ratio, base.label))
        print(line + " | %s |" % target)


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


class NotStarted(RuntimeError):
    """The service did not start on a bench (an older build refuses a bench key it does not know)."""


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
                # An older build may not know a bench key: its reason is the first line it wrote.
                reason = (self.stderr().strip().splitlines() or ["(nothing on stderr)"])[0]
                reason = reason.split("bench.json: ", 1)[-1]  # the temporary file's name says nothing
                self.close(False)
                raise NotStarted("the service ended with %s: %s" % (self.process.returncode, reason))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.close(False)
        raise NotStarted("the service did not listen within 60 s")

    def stderr(self):
        try:
            with open(os.path.join(self.dir, "stderr.txt"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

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
    """'right', 'wrong' (another transaction number), or what else it ended in (see verdict())."""
    outcome = verdict(reply)
    if outcome != "reply":
        return outcome
    result = reply["result"]
    data = result.get("bytes", [])
    if len(data) > 15:
        return "right" if data[15] == tn else "wrong"
    return "error: short reply %s" % data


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


def tally_of(outcomes):
    tally = {}
    for outcome in outcomes:
        key = "reply" if outcome == "right" else outcome
        tally[key] = tally.get(key, 0) + 1
    return tally


def part_output(binary, args, fig):
    print("\n== RDM GET DEVICE_INFO beside 40 Hz output of 513 slots, %g s per box" % args.seconds)
    service = Service(binary, rdm_boxes())
    try:
        for firmware, universe in dmx_universes(service.port):
            output = Output(service.port, universe, limit=int(args.seconds * 40 * 2))
            output.start()
            outcomes = []
            latencies = []
            end = time.monotonic() + args.seconds
            while time.monotonic() < end and len(outcomes) < 100000:
                outcome, seconds = send_get(service.port, universe, len(outcomes) & 0xFF)
                outcomes.append(outcome)
                latencies.append(seconds)
                if outcome not in ("right", "timeout") and outcomes.count(outcome) <= 2:
                    print("   firmware %d: %s" % (firmware, outcome))
            output.stop()
            tally = tally_of(outcomes)
            print("firmware %d: %d GETs: %s; %s" % (firmware, len(outcomes), json.dumps(tally, sort_keys=True),
                                                     ms(latencies)))
            print("   " + output.summary())
            fig.check(output.failed == 0, "output, firmware %d: output frames failed" % firmware)
            fig.false("RDM GET beside 40 Hz output, fw %d: false verdicts" % firmware,
                      {k: v for k, v in tally.items() if k != "wrong"}, len(outcomes))
            fig.check(tally.get("wrong", 0) == 0, "output, firmware %d: wrong replies" % firmware)
            fig.time("RDM GET beside 40 Hz output, fw %d (answered)" % firmware, latencies, target=False)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def part_breaks(binary, args, fig):
    print("\n== three unawaited frames with 170 ms breaks, then an RDM GET, %d rounds per box" % args.rounds)
    service = Service(binary, rdm_boxes())
    try:
        for firmware, universe in dmx_universes(service.port):
            outcomes = []
            latencies = []
            failed_frames = 0
            for round_ in range(args.rounds):
                for _ in range(3):
                    sent = rpc(service.port, "dmx.send",
                               {"universe_id": universe, "bytes": [0, 1, 2], "break_time": 170000})
                    if verdict(sent) != "reply":
                        failed_frames += 1
                outcome, seconds = send_get(service.port, universe, (0x40 + round_) & 0xFF)
                latencies.append(seconds)
                outcomes.append(outcome)
            tally = tally_of(outcomes)
            print("firmware %d: %s, %d frames failed; GET %s" % (
                firmware, json.dumps(tally, sort_keys=True), failed_frames, ms(latencies)))
            fig.false("RDM GET behind 170 ms breaks, fw %d: false verdicts" % firmware,
                      {k: v for k, v in tally.items() if k != "wrong"}, len(outcomes))
            fig.check(tally.get("wrong", 0) == 0 and failed_frames == 0,
                      "breaks, firmware %d: wrong replies or failed frames" % firmware)
            fig.time("RDM GET behind 170 ms breaks, fw %d" % firmware, latencies, target=False)
    finally:
        service.close(args.keep)


def part_dorvane(binary, args, fig):
    print("\n== newer box: 40 Hz output beside Dorvane reads and DALI memory reads, %g s" % args.seconds)
    service = Service(binary, {"boxes": [newer_box(), rdm_box(2, 15)]})
    try:
        kinds = universes(service.port)[21]
        output = Output(service.port, kinds["dmx"], limit=int(args.seconds * 40 * 2))
        output.start()
        outcomes = {"Dorvane": [], "DALI memory": []}
        wrong = {"Dorvane": 0, "DALI memory": 0}
        seconds = {"Dorvane": [], "DALI memory": []}
        end = time.monotonic() + args.seconds
        while time.monotonic() < end and len(outcomes["Dorvane"]) < 100000:
            begun = time.monotonic()
            answer = rpc(service.port, "dorvane.send",
                         {"universe_id": kinds["dorvane"], "bytes": [89, 63, 230], "expect_answer": True})
            seconds["Dorvane"].append(time.monotonic() - begun)
            outcomes["Dorvane"].append(verdict(answer))
            if verdict(answer) == "reply" and answer["result"].get("bytes") != [89, 0, 32]:
                wrong["Dorvane"] += 1
            begun = time.monotonic()
            for first, second in ((0xC3, 0), (0xA3, 3)):  # DTR1: bank 0; DTR0: the GTIN's first byte
                rpc(service.port, "dali.send",
                    {"universe_id": kinds["dali"], "bytes": [first, second], "expect_answer": False})
            answer = rpc(service.port, "dali.send",
                         {"universe_id": kinds["dali"], "bytes": [0x01, 0xC5], "expect_answer": True})
            seconds["DALI memory"].append(time.monotonic() - begun)
            outcomes["DALI memory"].append(verdict(answer))
            if verdict(answer) == "reply" and answer["result"].get("bytes") != [0x11]:
                wrong["DALI memory"] += 1
        output.stop()
        for name in ("Dorvane", "DALI memory"):
            tally = tally_of(outcomes[name])
            print("%s reads: %d, %s, %d wrong; %s" % (name, len(outcomes[name]), json.dumps(tally, sort_keys=True),
                                                      wrong[name], ms(seconds[name])))
            fig.false("%s reads beside 40 Hz output, fw 21: false verdicts" % name, tally, len(outcomes[name]))
            fig.check(wrong[name] == 0, "dorvane part: wrong %s reads" % name)
            fig.time("%s reads beside 40 Hz output, fw 21" % name, seconds[name], target=False)
        print("   " + output.summary())
        notes = log_notes(service.log())
        lost = sum(LOST_RECORDS in n for n in notes)
        print_notes(notes)
        fig.check(lost == 0, "dorvane part: the log says '%s'" % LOST_RECORDS)
    finally:
        service.close(args.keep)


def part_loss(binary, args, fig):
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
        service = Service(binary, bench)  # the box loses one run of records per start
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
    fig.check(losses_logged >= 2 * args.rounds, "loss: a round whose records were not lost")
    for firmware in (21, 15):
        for name in names:
            values = seconds[(firmware, name)]
            print("firmware %d, %-16s median %4.0f ms, max %4.0f ms, not right %d of %d" % (
                firmware, name + ":", statistics.median(values) * 1000, max(values) * 1000,
                wrong[(firmware, name)], len(values)))
            fig.check(max(values) <= 0.5, "loss, firmware %d, %s: slower than 0.5 s" % (firmware, name))
            fig.check(wrong[(firmware, name)] == 0, "loss, firmware %d, %s: not right" % (firmware, name))
            fig.time("after a loss, fw %d, %s" % (firmware, name), values, target=False)


def send_absent_get(port, universe, tn):
    """GET DEVICE_INFO to 7E2B:00FFFFFF, a UID no responder on the line has.
    'right' ("timeout": nobody answered), 'wrong' (a reply) or what else it ended in; and the seconds it took."""
    begun = time.monotonic()
    reply = rpc(port, "dmx.send", {"universe_id": universe, "bytes": rdm_get(tn, "7e2b00ffffff"),
                                   "expect_answer": True})
    took = time.monotonic() - begun
    outcome = verdict(reply)
    return ("right" if outcome == "timeout" else "wrong" if outcome == "reply" else outcome), took


def part_unanswered(binary, args, fig):
    print("\n== RDM GET nobody answers: alone (%d rounds) and beside 40 Hz output (%g s), per box" % (
        args.rounds, args.seconds))
    service = Service(binary, rdm_boxes())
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
                fig.check(c.get("wrong", 0) == 0, "unanswered, firmware %d, %s: a reply" % (firmware, name))
                fig.check(set(c) <= {"right", "wrong"}, "unanswered, firmware %d, %s: errors" % (firmware, name))
            fig.time("RDM GET nobody answers, fw %d, alone" % firmware, alone)
            fig.time("RDM GET nobody answers, fw %d, beside 40 Hz output" % firmware, beside,
                     allowance=OUTPUT_FRAME_SECONDS)
            # Requests are handled one at a time, so a GET sent just after an output frame has that
            # frame ahead of it on the line and waits out its line time before its own answer
            # window; the build compared with did not (and so told "timeout" for answers that came:
            # see the false verdicts beside output). Each output frame's line time is waited out
            # once at most, by the GET behind it, so each output period may be longer by one
            # frame's line time and no more.
            fig.rate("40 Hz output beside it, fw %d" % firmware, output.sent, output.seconds, "Hz",
                     allowance=OUTPUT_FRAME_SECONDS)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def part_search(binary, args, fig):
    searches = max(1, args.rounds // 5)
    print("\n== searches of the firmware-15 box's DMX universe, %d times each" % searches)
    # The firmware-15 box with the responder, and one (firmware 15 too) with nothing on its line.
    empty = {"serial": 3, "firmware": 15, "dmx_recorded_after_line": True}
    service = Service(binary, {"boxes": [rdm_box(2, 15, dmx_recorded_after_line=True), empty]})
    try:
        boxes = rpc(service.port, "universe.search", {"interface_type": "usb"}).get("result", [])
        lines = []
        for box in boxes:
            for child in box.get("child_universes", []):
                if child.get("interface_type") == "dmx":
                    lines.append(child.get("universe_id"))
        # The boxes are listed in the order of their serials: the responder's first. The default
        # search is RDM discovery and then the Wystrel search (GUID at skip count 0).
        cases = ((0, {}, "RDM and Wystrel, one responder", ["7e2b:00a1b2c3"]),
                 (0, {"search_protocol": "rdm"}, "RDM alone, one responder", ["7e2b:00a1b2c3"]),
                 (1, {"search_protocol": "rdm"}, "RDM alone, nothing on the line", []),
                 (1, {}, "RDM and Wystrel, nothing on the line", []))
        for index, params, name, expected in cases:
            seconds = []
            wrong = 0
            for _ in range(searches):
                begun = time.monotonic()
                reply = rpc(service.port, "universe.search", dict(params, universe_id=lines[index]), timeout=60)
                seconds.append(time.monotonic() - begun)
                found = sorted(d.get("unique_id_string") for d in reply.get("result", []) if isinstance(d, dict))
                if "result" not in reply or found != expected:
                    wrong += 1
                    if wrong <= 2:
                        print("   %s: %s" % (name, json.dumps(reply)[:200]))
            print("fw 15, %s: %d searches, %d not right; %s" % (name, searches, wrong, ms(seconds)))
            fig.check(wrong == 0, "search, %s: not right" % name)
            fig.time("search of the fw-15 DMX universe, %s" % name, seconds)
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


def read_bank1_locations(port, universe, tally):
    """DTR1 1, DTR0 0, then 30 awaited READ MEMORY LOCATION of gear 0: the bytes read (None where no reply),
    each verdict counted in `tally`."""
    for first, second in ((0xC3, 1), (0xA3, 0)):
        rpc(port, "dali.send", {"universe_id": universe, "bytes": [first, second]})
    got = []
    for _ in range(30):
        reply = rpc(port, "dali.send", {"universe_id": universe, "bytes": [0x01, 0xC5], "expect_answer": True})
        key = verdict(reply)
        tally[key] = tally.get(key, 0) + 1
        got.append(reply["result"].get("bytes", [None])[0] if key == "reply" else None)
    return got


def part_dali(binary, args, fig):
    print("\n== DALI on the d4i bench: the same query from 1 and 4 clients, 30 memory locations, per box")
    bench, bank1 = d4i_boxes()
    service = Service(binary, bench)
    try:
        found = universes(service.port)
        for firmware in (21, 15):
            dali = found[firmware]["dali"]
            query = {"universe_id": dali, "bytes": [0x01, 0xA0], "expect_answer": True}  # QUERY ACTUAL LEVEL

            def ask(calls, tally):
                for _ in range(calls):
                    key = verdict(rpc(service.port, "dali.send", query))
                    tally[key] = tally.get(key, 0) + 1

            calls = max(4, args.rounds * 20)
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
                fig.false("the same DALI query, fw %d, %d client(s): false verdicts" % (firmware, clients),
                          tally, done)
                fig.rate("the same DALI query, fw %d, %d client(s)" % (firmware, clients), done, took, "calls/s")
            rounds = max(1, args.rounds // 4)
            seconds = []
            wrong = 0
            tally = {}
            for _ in range(rounds):
                begun = time.monotonic()
                got = read_bank1_locations(service.port, dali, tally)
                seconds.append(time.monotonic() - begun)
                # The gear puts the bank's header (last location, checksum, lock
                # byte) before the bench's bytes.
                if None not in got and got[3:] != bank1[:27]:
                    wrong += 1
                    if wrong <= 2:
                        print("   firmware %d: bank 1 read %s" % (firmware, got))
            print("firmware %d, 30 memory locations of bank 1: %d rounds, %s, %d wrong; %s" % (
                firmware, rounds, json.dumps(tally, sort_keys=True), wrong, ms(seconds)))
            fig.check(wrong == 0, "dali, firmware %d: memory locations wrong" % firmware)
            fig.false("30 memory locations, fw %d: false verdicts" % firmware, tally, 30 * rounds)
            fig.time("30 memory locations, fw %d" % firmware, seconds)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def gear_by_address(port, universe):
    """{short address: device id} from a search of the addresses in use (which keeps them)."""
    found = rpc(port, "universe.search", {"universe_id": universe, "search_method": "existing"}, timeout=120)
    gear = {}
    for device in found.get("result", []):
        name = device.get("device_name", "") if isinstance(device, dict) else ""
        if name.startswith("DALI short ") and name.endswith(" device"):
            gear[int(name.split()[2])] = device.get("device_id")
    return gear


def part_params(binary, args, fig):
    lists = max(1, args.rounds // 10)
    print("\n== \"device.param.list\" with every group on the d4i bench, %d times per gear and box" % lists)
    bench, _ = d4i_boxes()
    service = Service(binary, bench)
    try:
        found = universes(service.port)
        for firmware in (21, 15):
            gear = gear_by_address(service.port, found[firmware]["dali"])
            # Short address 0: the D4i gear with every bank; 1: the one with bank 1 only.
            for address, expected in ((0, 136), (1, 82)):
                seconds = []
                tally = {}
                counts = set()
                for _ in range(lists):
                    logged = len(service.log())
                    begun = time.monotonic()
                    reply = rpc(service.port, "device.param.list",
                                {"device_id": gear.get(address, -1), "access_level": "dev",
                                 "group_filter": {"groups": [], "operation": "in"}}, timeout=120)
                    seconds.append(time.monotonic() - begun)
                    listed = reply.get("result", [])
                    counts.add(len(listed) if isinstance(listed, list) else -1)
                    key = verdict(reply)
                    if key != "reply":
                        tally[key] = tally.get(key, 0) + 1
                        continue
                    # A parameter whose read failed is left out of the list, and the log says with what
                    # status: each is a false verdict (the gear holds every one of them).
                    left_out = [line.split("parameter list : ", 1)[1].split(" ", 1)[0]
                                for line in service.log()[logged:].splitlines()
                                if "could not be added to parameter list : " in line]
                    for status in left_out:
                        tally[status] = tally.get(status, 0) + 1
                    if len(listed) < expected and not left_out:
                        tally["left out"] = tally.get("left out", 0) + expected - len(listed)
                    tally["reply"] = tally.get("reply", 0) + 1
                print("fw %d, gear at short address %d: %s parameters, %s; %s" % (
                    firmware, address, "/".join(str(c) for c in sorted(counts)), json.dumps(tally, sort_keys=True),
                    ms(seconds)))
                fig.check(counts == {expected}, "params, fw %d, gear %d: not %d parameters" % (
                    firmware, address, expected))
                fig.false("\"device.param.list\", fw %d, %d parameters: parameters read falsely" % (
                    firmware, expected), tally, lists * expected)
                fig.time("\"device.param.list\", fw %d, %d parameters" % (firmware, expected), seconds)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


def commission(port, universe, gear):
    """The step search a commissioning client runs: (device names found, warnings, failed steps, seconds)."""
    def step(name):
        return rpc(port, "universe.search", {"universe_id": universe, "search_method": "step",
                                             "search_step_name": name}, timeout=300)

    names, warnings, failed = [], [], []
    begun = time.monotonic()
    for name in ["initialise_all"] + ["search_single"] * (gear + 22):
        reply = step(name)
        if "result" not in reply:
            failed.append(verdict(reply))
            continue
        found = 0
        for entry in reply["result"]:
            if "warning" in entry:
                warnings.append(entry["warning"])
            else:
                names.append(entry.get("device_name"))
                found += 1
        if name == "search_single" and found == 0:
            break
    if "result" not in step("end_search"):
        failed.append("end_search")
    return names, warnings, failed, time.monotonic() - begun


def part_commission(binary, args, fig):
    gear = args.commission_gear or 18
    times = max(1, args.rounds // 10)
    print("\n== commissioning %d gear: %d times on a box of firmware 21, once on one of firmware 15" % (gear, times))
    for firmware, serial, rounds in ((21, 1, times), (15, 2, 1)):
        box = {"serial": serial, "firmware": firmware,
               "dali": [{"model": "dali_gear", "random_seed": 500 + i} for i in range(gear)]}
        service = Service(binary, {"boxes": [box]})
        try:
            dali = universes(service.port)[firmware]["dali"]
            seconds = []
            tally = {}
            for _ in range(rounds):
                names, warnings, failed, took = commission(service.port, dali, gear)
                seconds.append(took)
                for f in failed:
                    tally[f] = tally.get(f, 0) + 1
                tally["reply"] = tally.get("reply", 0) + (0 if failed else 1)
                print("fw %d: found %d (%d distinct), %d warnings, failed steps %s; %.2f s" % (
                    firmware, len(names), len(set(names)), len(warnings), failed, took))
                fig.check(len(names) == gear and len(set(names)) == gear and not warnings,
                          "commission, fw %d: not every gear found once" % firmware)
            fig.false("commissioning %d gear, fw %d: failed steps" % (gear, firmware), tally, rounds)
            fig.time("commissioning %d gear, fw %d" % (gear, firmware), seconds)
            print_notes(log_notes(service.log()))
        finally:
            service.close(args.keep)


def part_burst(binary, args, fig):
    frames = 200
    rounds = max(1, args.rounds // 5)
    print("\n== a burst of %d full frames back to back, then a GET to the responder and one nobody answers, "
          "%d rounds per box" % (frames, rounds))
    service = Service(binary, rdm_boxes())
    try:
        for firmware, universe in dmx_universes(service.port):
            sent = 0
            seconds = 0.0
            answered, unanswered = [], []
            tally = {}
            wrong = 0
            for round_ in range(rounds):
                begun = time.monotonic()
                for _ in range(frames):
                    sent += verdict(rpc(service.port, "dmx.send", {"universe_id": universe, "bytes": [0] * 513})) == "reply"
                seconds += time.monotonic() - begun
                outcome, took = send_get(service.port, universe, (0x60 + round_) & 0xFF)
                answered.append(took)
                key = "reply" if outcome == "right" else outcome
                tally[key] = tally.get(key, 0) + 1
                wrong += outcome == "wrong"
                outcome, took = send_absent_get(service.port, universe, (0x70 + round_) & 0xFF)
                unanswered.append(took)
                key = "reply" if outcome == "right" else outcome
                tally[key] = tally.get(key, 0) + 1
                wrong += outcome == "wrong"
            print("firmware %d: %d of %d frames sent, %.1f frames/s; GET %s; GET nobody answers %s; %s" % (
                firmware, sent, frames * rounds, sent / seconds if seconds else 0.0, ms(answered), ms(unanswered),
                json.dumps(tally, sort_keys=True)))
            fig.check(wrong == 0, "burst, firmware %d: another transaction's reply" % firmware)
            fig.false("GETs after a burst, fw %d: false verdicts" % firmware, tally, 2 * rounds)
            fig.time("GET after a burst of %d frames, fw %d" % (frames, firmware), answered, target=False)
            fig.time("GET nobody answers after the burst, fw %d" % firmware, unanswered, target=False)
            fig.rate("burst frames sent, fw %d" % firmware, sent, seconds, "frames/s", target=False)
        print_notes(log_notes(service.log()))
    finally:
        service.close(args.keep)


PARTS = {"output": part_output, "breaks": part_breaks, "dorvane": part_dorvane, "loss": part_loss,
         "unanswered": part_unanswered, "search": part_search, "dali": part_dali, "params": part_params,
         "commission": part_commission, "burst": part_burst}
SIDE_BY_SIDE = "unanswered,search,dali,params,commission,output,breaks,dorvane,burst"


def labelled(text):
    """'LABEL=PATH' or PATH (labelled by the folder above build/...: the worktree or commit)."""
    if "=" in text:
        label, path = text.split("=", 1)
        return label, path
    parts = os.path.abspath(text).split(os.sep)
    label = parts[-4] if len(parts) >= 4 and parts[-3] == "build" else text
    return label, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", action="append", help="[LABEL=]PATH; again for more builds")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--passes", type=int)
    parser.add_argument("--only")
    parser.add_argument("--commission-gear", type=int, help="gear of the commission part (default 18)")
    parser.add_argument("--side-by-side", action="store_true",
                        help="the table's parts and sizes: --seconds 6 --rounds 10 --passes 2, every part but loss")
    parser.add_argument("--keep", action="store_true", help="keep the services' folders (logs)")
    args = parser.parse_args()
    defaults = {"seconds": 60, "rounds": 20, "passes": 1, "only": ",".join(PARTS)}
    if args.side_by_side:
        defaults = {"seconds": 6, "rounds": 10, "passes": 2, "only": SIDE_BY_SIDE}
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    args.seconds = min(args.seconds, 600)
    args.rounds = max(1, min(args.rounds, 1000))
    args.passes = max(1, min(args.passes, 20))
    servers = [labelled(s) for s in (args.server or ["build/release/quinmark-server"])]
    parts = [p for p in args.only.split(",") if p]
    for part in parts:
        if part not in PARTS:
            parser.error("no part %s" % part)
    figures = [Figures(label, judged=(i > 0 or len(servers) == 1)) for i, (label, _) in enumerate(servers)]
    loads = [os.getloadavg()[0]]
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    begun = time.monotonic()
    for pass_ in range(args.passes):
        order = list(range(len(servers)))
        if pass_ % 2:
            order.reverse()
        for part in parts:
            for i in order:
                label, binary = servers[i]
                print("\n#### %s (%s), pass %d of %d, part %s" % (label, binary, pass_ + 1, args.passes, part),
                      flush=True)
                try:
                    PARTS[part](binary, args, figures[i])
                except NotStarted as e:
                    print("   part %s not run on %s: %s" % (part, label, e))
                    if part not in figures[i].not_run:
                        figures[i].not_run[part] = str(e)
                loads.append(os.getloadavg()[0])
                print("   (load average %.2f %.2f %.2f)" % os.getloadavg(), flush=True)
    print("\n%d pass(es), %s; wall time %.0f s; load average (1 min) %.1f to %.1f" % (
        args.passes, ", ".join("%s = %s" % s for s in servers), time.monotonic() - begun, min(loads), max(loads)))
    print_table(figures)
    for f in figures:
        for part, why in f.not_run.items():
            print("NOT RUN on %s: %s (%s)" % (f.label, part, why))
            if f.judged:
                f.missed.append("part %s not run" % part)
    missed = [(f.label, m) for f in figures for m in f.missed]
    for label, what in missed:
        print("MISSED (%s): %s" % (label, what))
    print("every target met" if not missed else "%d targets missed" % len(missed))
    return 2 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
