#!/usr/bin/env python3
"""Request bodies beside clients that stall, side by side with other builds, over HTTP.

Starts each quinmark-server given (--server, one or more, in turn and in
rotated order each round) on an empty simulated bench and measures:

  uploads   8 clients each uploading 8 MiB calls one after another at 20 MB/s
            for --seconds, beside: nothing; one client that announced 16 MiB,
            sent 9 MiB and stopped; two such clients; one honest client
            uploading 16 MiB at 1 MB/s. Calls answered, refused (503), failed
            otherwise (reset, no reply), and the longest wait after a body's
            last byte.
  drip      3 clients that announce 16 MiB and send a byte every 0.5 s: beside
            them 4 uploads of 1 MiB (status and time of each), then 8 clients
            uploading 8 MiB calls at 20 MB/s for --seconds (as in uploads).
  pause     4 clients that send 9 of 16 MiB, pause 3 s and send the rest, over
            and over, beside 8 clients uploading 8 MiB calls at 20 MB/s for
            --seconds: uploads answered, refused and failed, and the pausing
            bodies answered (for each one not, its status, 0 for none, and
            how long its first 9 MiB took: a long one waited for its room).
  small     1,024 clients each send 63 KiB of a 64 KiB body and stop; then
            "system.listMethods" calls padded to 100 B, 4,000 B, 4,100 B,
            5,750 B and 60 KiB: status and time of each.
  rss       4 clients call with 16 MiB bodies (one string) for 6 s; then VmRSS every second
            for 10 s, the peak (VmHWM), and VmRSS after 20 small calls and a
            1 MiB call.
  vsize     900 clients announce 16 MiB and send 20 KB: VmSize while they hold
            their connections and after they closed them.
  trickle   1 MiB calls on one connection for 3 s, beside one client that
            sent 300 KiB of a 1 MiB body and then a byte every 0.4 s and
            without it, three times each in turn: calls per second; then as
            rss, beside such a client: VmRSS every second for 10 s after.
  restart   one client trickles a request head (a byte every 2 s, 0.4 s, 0.2 s
            in turn); then "application.restart", and calls for 3 s: the
            longest.
  early     with a budget of 4 MiB, 8 clients each write a whole 4 MiB call
            (refused as announced) before they read: replies 503 against resets.

Loopback only; every loop is bounded in count and time. Standard library
only. Needs a hard limit of at least 4,096 open files (ulimit -Hn).

    python3 bench/body_stall_bench.py --server build/release/quinmark-server --server OTHER

Options: --seconds N (uploads, each case; default 15), --rounds N (default 1),
--only uploads,drip,pause,small,rss,trickle,vsize,restart,early.
"""

import argparse
import json
import os
import resource
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dmx_output_beside_answers_bench import Service  # noqa: E402

MiB = 1024 * 1024
CALL = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "system.listMethods"}).encode()


def head(size):
    return ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json-rpc\r\n"
            "Content-Length: %d\r\n\r\n" % size).encode()


def padded(size):
    return CALL + b" " * (size - len(CALL))


def read_status(sock, timeout):
    """The status of the reply on the socket (whole, by its Content-Length); 0 when none, -1 on a reset."""
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return 0
            data += chunk
        top, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in top.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                return 0
            rest += chunk
        return int(top.split(b" ")[1])
    except ConnectionResetError:
        return -1
    except (OSError, ValueError, IndexError):
        return 0


def paced_send(sock, data, rate, piece=64 * 1024):
    """Sends data at about `rate` bytes per second; False when the connection failed."""
    begun = time.monotonic()
    try:
        for at in range(0, len(data), piece):
            sock.sendall(data[at:at + piece])
            ahead = begun + (at + piece) / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        return True
    except OSError:
        return False


def small_call(port, timeout=10.0):
    """(status, seconds) of one system.listMethods call on a connection of its own."""
    begun = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(head(len(CALL)) + CALL)
            return read_status(s, timeout), time.monotonic() - begun
    except OSError:
        return 0, time.monotonic() - begun


def stalled_client(port, announced, sent):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(head(announced) + padded(announced)[:sent])
    return s


def proc_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def upload_for(port, seconds, clients=8, size=8 * MiB, rate=20 * MiB):
    """`clients` clients uploading `size` calls one after another at `rate` for `seconds`: counts and waits."""
    stop = time.monotonic() + seconds
    counts = {"answered": 0, "refused": 0, "failed": 0}
    waits = []
    lock = threading.Lock()
    body = head(size) + padded(size)

    def uploader():
        s = None
        while time.monotonic() < stop:
            try:
                if s is None:
                    s = socket.create_connection(("127.0.0.1", port), timeout=30)
                sent = paced_send(s, body, rate)
                last_byte = time.monotonic()
                status = read_status(s, 30) if sent else 0
                waited = time.monotonic() - last_byte
            except OSError:
                status, waited = 0, 0.0
            with lock:
                key = "answered" if status == 200 else "refused" if status == 503 else "failed"
                counts[key] += 1
                if status == 200:
                    waits.append(waited)
            if status != 200 and s is not None:
                s.close()
                s = None
        if s is not None:
            s.close()

    threads = [threading.Thread(target=uploader) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return counts, (max(waits) if waits else float("nan"))


def part_uploads(service, args):
    rows = []
    for case in ("none", "one stalled", "two stalled", "1 MB/s upload"):
        holders = []
        if case.endswith("stalled"):
            for _ in range(1 if case.startswith("one") else 2):
                holders.append(stalled_client(service.port, 16 * MiB, 9 * MiB))
            time.sleep(0.5)  # their bytes are read before the others begin
        slow = None
        if case == "1 MB/s upload":
            def slow_upload():
                with socket.create_connection(("127.0.0.1", service.port), timeout=60) as s:
                    paced_send(s, head(16 * MiB) + padded(16 * MiB), 1 * MiB)
                    slow.append(read_status(s, 30))
            slow = []
            slow_thread = threading.Thread(target=slow_upload, daemon=True)
            slow_thread.start()
        counts, wait = upload_for(service.port, args.seconds)
        for h in holders:
            h.close()
        if slow is not None:
            slow_thread.join(30)  # 16 MiB at 1 MB/s outlasts the uploads
        rows.append((case, counts, wait, slow))
        time.sleep(1)
    for case, counts, wait, slow in rows:
        extra = "" if slow is None else ", the 1 MB/s upload: %s" % (slow[0] if slow else "not done")
        print("   uploads beside %-14s answered %4d, refused %3d, failed %3d; longest wait after the last byte %.2f s%s"
              % (case + ":", counts["answered"], counts["refused"], counts["failed"], wait, extra))


class Dripper:
    """Announces `announced` bytes and sends a byte every `every` seconds (after `first` bytes at once)
    until closed, reconnecting when the service closes the connection (as at its deadline)."""

    def __init__(self, port, announced, every, first=0):
        self.port, self.announced, self.every, self.first = port, announced, every, first
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        body = padded(self.announced)
        while not self.stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                    s.sendall(head(self.announced) + body[:self.first])
                    at = self.first
                    while not self.stop.wait(self.every) and at < self.announced:
                        s.sendall(body[at:at + 1])
                        at += 1
            except OSError:
                self.stop.wait(0.1)

    def close(self):
        self.stop.set()
        self.thread.join(5)


def part_drip(service, args):
    drippers = [Dripper(service.port, 16 * MiB, 0.5) for _ in range(3)]
    time.sleep(1)
    results = []

    def one_upload():
        begun = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", service.port), timeout=30) as s:
                s.sendall(head(MiB) + padded(MiB))
                results.append((read_status(s, 30), time.monotonic() - begun))
        except OSError:
            results.append((0, time.monotonic() - begun))

    threads = [threading.Thread(target=one_upload) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    counts, wait = upload_for(service.port, args.seconds)
    for d in drippers:
        d.close()
    print("   beside 3 drippers: 1 MiB uploads %s; 8 MiB uploads answered %d, refused %d, failed %d, longest wait %.2f s"
          % (", ".join("%d in %.2f s" % r for r in sorted(results)), counts["answered"], counts["refused"],
             counts["failed"], wait))


def part_pause(service, args):
    stop = threading.Event()
    pausing = {"answered": 0, "other": []}  # other: status (0 none, -1 reset) and seconds its first 9 MiB took
    lock = threading.Lock()
    body = head(16 * MiB) + padded(16 * MiB)
    cut = len(head(16 * MiB)) + 9 * MiB

    def pauser():
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", service.port), timeout=30) as s:
                    while not stop.is_set():
                        begun = time.monotonic()
                        paced_send(s, body[:cut], 20 * MiB)
                        took = time.monotonic() - begun
                        if stop.wait(3):
                            return
                        paced_send(s, body[cut:], 20 * MiB)
                        status = read_status(s, 30)
                        with lock:
                            if status == 200:
                                pausing["answered"] += 1
                            else:
                                pausing["other"].append((status, took))
                        if status != 200:
                            break
            except OSError:
                with lock:
                    pausing["other"].append((0, 0.0))

    threads = [threading.Thread(target=pauser, daemon=True) for _ in range(4)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    counts, wait = upload_for(service.port, args.seconds)
    stop.set()
    for t in threads:
        t.join(40)
    print("   beside 4 pausing bodies: uploads answered %d, refused %d, failed %d, longest wait %.2f s; "
          "pausing bodies answered %d, not %d%s" % (
              counts["answered"], counts["refused"], counts["failed"], wait, pausing["answered"],
              len(pausing["other"]), "".join(" (%d, its 9 MiB took %.1f s)" % o for o in pausing["other"])))


def sized_call(port, size, timeout=10.0):
    """(status, seconds) of one system.listMethods call padded to `size` bytes on a connection of its own."""
    begun = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(head(size) + padded(size))
            return read_status(s, timeout), time.monotonic() - begun
    except OSError:
        return 0, time.monotonic() - begun


def part_small(service, args):
    held = []
    for _ in range(1024):
        try:
            held.append(stalled_client(service.port, 64 * 1024, 63 * 1024))
        except OSError:
            break
    time.sleep(1)
    calls = [(size,) + sized_call(service.port, size) for size in (100, 4000, 4100, 5750, 60 * 1024)]
    for h in held:
        h.close()
    print("   %d bodies of 64 KiB stopped 1 KiB short; calls: %s"
          % (len(held), ", ".join("%d B %d in %.3f s" % c for c in calls)))


def string_call(size):
    """A call of `size` bytes whose params carry one string, which the service parses whole before it
    refuses the parameter (HTTP 500)."""
    start = b'{"jsonrpc": "2.0", "id": 1, "method": "system.listMethods", "params": {"pad": "'
    end = b'"}}'
    return start + b"x" * (size - len(start) - len(end)) + end


def part_rss(service, args, trickle=False):
    pid = service.process.pid
    trickler = Dripper(service.port, MiB, 0.4, first=300 * 1024) if trickle else None
    stop = time.monotonic() + 6
    body = head(16 * MiB) + string_call(16 * MiB)
    answered = []

    def caller():
        with socket.create_connection(("127.0.0.1", service.port), timeout=60) as s:
            while time.monotonic() < stop:
                s.sendall(body)
                if read_status(s, 60) <= 0:
                    return
                answered.append(1)

    threads = [threading.Thread(target=caller) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = []
    for _ in range(11):
        after.append(proc_kb(pid, "VmRSS") / 1024)
        time.sleep(1)
    if trickler is not None:
        trickler.close()
    for _ in range(20):
        small_call(service.port)
    with socket.create_connection(("127.0.0.1", service.port), timeout=60) as s:
        s.sendall(head(MiB) + padded(MiB))
        read_status(s, 60)
    print("   %d calls of 16 MiB answered on 4 connections in 6 s%s"
          % (len(answered), " beside a trickling 1 MiB body" if trickle else ""))
    print("   VmRSS after 16 MiB calls on 4 connections, s 0..10: %s MB; peak %.0f MB; after small calls %.1f MB"
          % (" ".join("%.0f" % v for v in after), proc_kb(pid, "VmHWM") / 1024, proc_kb(pid, "VmRSS") / 1024))


def calls_per_second(port, body, seconds):
    """Calls of `body` one after another on one connection for `seconds`: answered per second."""
    answered = 0
    begun = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        while time.monotonic() - begun < seconds:
            s.sendall(body)
            if read_status(s, 60) <= 0:
                break
            answered += 1
    return answered / (time.monotonic() - begun)


def part_trickle(service, args):
    # 1 MiB calls beside the trickle and without it, in turn (the order turned each time).
    body = head(MiB) + string_call(MiB)
    speeds = {"beside": [], "without": []}
    for turn in range(3):
        for case in (("beside", "without") if turn % 2 == 0 else ("without", "beside")):
            trickler = Dripper(service.port, MiB, 0.4, first=300 * 1024) if case == "beside" else None
            time.sleep(1)
            speeds[case].append(calls_per_second(service.port, body, 3))
            if trickler is not None:
                trickler.close()
    print("   1 MiB calls per second on one connection beside a trickling 1 MiB body %s, without it %s (sums %.2f)"
          % (" ".join("%.0f" % v for v in speeds["beside"]), " ".join("%.0f" % v for v in speeds["without"]),
             sum(speeds["beside"]) / max(sum(speeds["without"]), 1e-9)))
    part_rss(service, args, trickle=True)


def part_vsize(service, args):
    pid = service.process.pid
    before = proc_kb(pid, "VmSize") / 1024
    held = []
    for _ in range(900):
        try:
            held.append(stalled_client(service.port, 16 * MiB, 20 * 1000))
        except OSError:
            break
    time.sleep(3)
    holding = proc_kb(pid, "VmSize") / 1024
    for h in held:
        h.close()
    time.sleep(3)
    print("   VmSize before %.0f MB, with %d clients holding 20 KB of 16 MiB %.0f MB, after they closed %.0f MB"
          % (before, len(held), holding, proc_kb(pid, "VmSize") / 1024))


def part_restart(service, args):
    for every in (2.0, 0.4, 0.2):
        trickler = socket.create_connection(("127.0.0.1", service.port), timeout=30)
        request = head(len(CALL)) + CALL
        stop = threading.Event()

        def trickle():
            for at in range(len(request)):
                if stop.wait(every):
                    return
                try:
                    trickler.send(request[at:at + 1])
                except OSError:
                    return

        threading.Thread(target=trickle, daemon=True).start()
        time.sleep(1.0)
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "application.restart"}).encode()
        with socket.create_connection(("127.0.0.1", service.port), timeout=30) as s:
            s.sendall(head(len(body)) + body)
            read_status(s, 30)
        end = time.monotonic() + 3
        times = []
        while time.monotonic() < end:
            status, seconds = small_call(service.port, 10)
            times.append(seconds)
        stop.set()
        trickler.close()
        print("   restart beside a request head trickled a byte every %.1f s: %d calls in the 3 s after, "
              "longest %.2f s, median %.3f s" % (every, len(times), max(times), statistics.median(times)))
        time.sleep(1)


def part_early(binary, args):
    os.environ["QM_HTTP_BODY_BUDGET"] = str(4 * MiB)
    service = Service(binary, {"boxes": []})
    del os.environ["QM_HTTP_BODY_BUDGET"]
    try:
        counts = {}
        request = head(4 * MiB) + padded(4 * MiB)
        for _ in range(8):
            status = -2
            try:
                with socket.create_connection(("127.0.0.1", service.port), timeout=30) as s:
                    s.sendall(request)
                    status = read_status(s, 30)
            except ConnectionResetError:
                status = -1
            except OSError:
                status = 0
            key = "503" if status == 503 else "no reply (%s)" % ("reset" if status == -1 else "closed")
            counts[key] = counts.get(key, 0) + 1
        print("   whole body written before reading, refused as announced: %s"
              % ", ".join("%s %d" % kv for kv in sorted(counts.items())))
    finally:
        service.close(False)


PARTS = ("uploads", "drip", "pause", "small", "rss", "trickle", "vsize", "restart", "early")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", required=True)
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only", default=",".join(PARTS))
    args = parser.parse_args()
    parts = [p for p in args.only.split(",") if p]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for round_ in range(args.rounds):
        servers = args.server[round_ % len(args.server):] + args.server[:round_ % len(args.server)]
        for binary in servers:
            for part in parts:
                print("%s, round %d, %s (load %.1f)" % (binary, round_ + 1, part, os.getloadavg()[0]), flush=True)
                if part == "early":
                    part_early(binary, args)
                    continue
                service = Service(binary, {"boxes": []})
                try:
                    globals()["part_" + part](service, args)
                finally:
                    service.close(False)


if __name__ == "__main__":
    main()
