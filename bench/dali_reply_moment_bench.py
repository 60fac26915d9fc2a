#!/usr/bin/env python3
"""DALI queries beside another master and after monitor stalls, over HTTP, side by side with other builds.

Starts each quinmark-server given on simulated benches (QM_SIM_BENCH) and measures, per box (firmware 21, which
reports time-out events, and firmware 15, which does not):

  querying  gear 0 and another master that sends DAPC 50, QUERY ACTUAL LEVEL and DAPC 200 to it every 100 ms;
            the monitor 25 ms late after every request. A client sets the level to 100, then asks QUERY ACTUAL
            LEVEL back to back for --seconds (at most 20,000 calls): calls a minute, errors, replies that are
            no level of the scene (100, 50 or 200), and replies of 50 (the master's query's answer);
  settling  the same master, the monitor 80 ms late, each query with "settling_time" 50: 20 calls, errors;
  stall     sim/benches/d4i.json, its box once as firmware 21 and once as 15, the monitor 80 ms late after
            every request: QUERY ACTUAL LEVEL from 1 client and from 4 at once (--calls each, ms per call), then
            30 memory locations of bank 1 (DTR1, DTR0, 30 awaited READ MEMORY LOCATION; ms per 30).

It prints each figure per build and each later build's ratio to the first one's. Loopback only; every loop is
bounded in count and time.

    python3 bench/dali_reply_moment_bench.py OLD=/path/to/old/quinmark-server NEW=build/release/quinmark-server \\
        [--seconds 60] [--calls 40] [--reads 4]
"""

import argparse
import collections
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dmx_output_beside_answers_bench import Service, d4i_boxes, read_bank1_locations, rpc, verdict  # noqa: E402

SCENE_LEVELS = {100, 50, 200}


def late(ms):
    return {"one_in": 1, "min_ms": ms, "max_ms": ms}


def querying_bench(monitor_late_ms):
    master = {"model": "dali_master", "frames": [[0, 50], [1, 160], [0, 200]], "period_ms": 100}
    return {"boxes": [{"serial": serial, "firmware": firmware, "monitor_hold_back": late(monitor_late_ms),
                       "dali": [{"model": "dali_gear", "short_address": 0}, master]}
                      for serial, firmware in ((1, 21), (2, 15))]}


def dali_universes(port):
    found = {}
    for box in rpc(port, "universe.search", {"interface_type": "usb"}, timeout=60).get("result", []):
        for child in box.get("child_universes", []):
            if child.get("interface_type") == "dali":
                found[box.get("version")] = child["universe_id"]
    return found


def level_or_verdict(reply):
    key = verdict(reply)
    if key != "reply":
        return key
    got = reply["result"].get("bytes", [])
    return "level %s" % got[0] if len(got) == 1 else "reply %s" % got


def ask_levels(port, universe, calls, seconds, extra):
    rpc(port, "dali.send", {"universe_id": universe, "bytes": [0, 100]})
    query = dict({"universe_id": universe, "bytes": [1, 160], "expect_answer": True}, **extra)
    tally = collections.Counter()
    begun = time.monotonic()
    done = 0
    while done < calls and time.monotonic() - begun < seconds:
        tally[level_or_verdict(rpc(port, "dali.send", query))] += 1
        done += 1
    return done, time.monotonic() - begun, tally


def errors_and_wrong(tally):
    errors = sum(v for k, v in tally.items() if not k.startswith("level ") and not k.startswith("reply "))
    wrong = sum(v for k, v in tally.items() if (k.startswith("level ") and int(k.split()[1]) not in SCENE_LEVELS)
                or k.startswith("reply "))
    return errors, wrong


def part_querying(binary, args, rows):
    for name, monitor_late_ms, extra, calls, seconds in (
            ("querying", 25, {}, 20000, args.seconds),
            ("settling", 80, {"settling_time": 50}, 20, 600)):
        service = Service(binary, querying_bench(monitor_late_ms))
        try:
            for firmware, universe in sorted(dali_universes(service.port).items(), reverse=True):
                done, took, tally = ask_levels(service.port, universe, calls, seconds, extra)
                errors, wrong = errors_and_wrong(tally)
                print("  %s, firmware %d: %d calls in %.1f s, %s" % (name, firmware, done, took, dict(tally)))
                if name == "querying":
                    rows["fw %d beside a querying master: calls a minute" % firmware] = done * 60 / took
                    # Only the master's own query, right after his DAPC 50, reads 50: a reply of 50 is his
                    # query's answer, taken for ours.
                    rows["fw %d querying: replies of 50 (his query's)" % firmware] = "%d of %d" % (
                        tally["level 50"], done)
                rows["fw %d %s: errors" % (firmware, name)] = "%d of %d" % (errors, done)
                rows["fw %d %s: values of no moment" % (firmware, name)] = "%d of %d" % (wrong, done)
        finally:
            service.close(False)


def part_stall(binary, args, rows):
    bench, bank1 = d4i_boxes()
    for box in bench["boxes"]:
        box["monitor_hold_back"] = late(80)
    service = Service(binary, bench)
    try:
        for firmware, universe in sorted(dali_universes(service.port).items(), reverse=True):
            query = {"universe_id": universe, "bytes": [1, 160], "expect_answer": True}
            for clients in (1, 4):
                times = []
                tallies = collections.Counter()
                lock = threading.Lock()

                def ask():
                    for _ in range(args.calls):
                        begun = time.monotonic()
                        key = verdict(rpc(service.port, "dali.send", query))
                        with lock:
                            times.append(time.monotonic() - begun)
                            tallies[key] += 1

                threads = [threading.Thread(target=ask) for _ in range(clients)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                print("  stall, firmware %d, %d client(s): %s, median %.1f ms" % (
                    firmware, clients, dict(tallies), 1000 * statistics.median(times)))
                rows["fw %d after stalls, the query, %d client(s): ms per call" % (firmware, clients)] = \
                    1000 * statistics.median(times)
                rows["fw %d after stalls, the query, %d client(s): errors" % (firmware, clients)] = "%d of %d" % (
                    sum(v for k, v in tallies.items() if k != "reply"), sum(tallies.values()))
            seconds = []
            wrong = 0
            for _ in range(args.reads):
                begun = time.monotonic()
                got = read_bank1_locations(service.port, universe, {})
                seconds.append(time.monotonic() - begun)
                # The bank's header (last location, checksum, lock byte) comes before the bench's bytes.
                wrong += 0 if got[3:] == bank1[:27] else 1
            print("  stall, firmware %d, 30 memory locations: %d reads, %d not as stored, median %.0f ms" % (
                firmware, args.reads, wrong, 1000 * statistics.median(seconds)))
            rows["fw %d after stalls, 30 memory locations: ms" % firmware] = 1000 * statistics.median(seconds)
            rows["fw %d after stalls, 30 memory locations: reads not as stored" % firmware] = "%d of %d" % (
                wrong, args.reads)
    finally:
        service.close(False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("servers", nargs="+", help="[LABEL=]PATH; the first is the one the others are compared with")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--calls", type=int, default=40)
    parser.add_argument("--reads", type=int, default=4)
    args = parser.parse_args()
    builds = []
    for server in args.servers:
        label, _, path = server.rpartition("=")
        builds.append((label or path, path))
    figures = []
    for label, path in builds:
        print("== %s" % label)
        rows = {}
        part_querying(path, args, rows)
        part_stall(path, args, rows)
        figures.append(rows)
    print("\n| figure | " + " | ".join(label for label, _ in builds)
          + "".join(" | %s / %s" % (label, builds[0][0]) for label, _ in builds[1:]) + " |")
    print("|---" * (1 + 2 * len(builds) - 1) + "|")
    for name in figures[0]:
        cells = [rows.get(name, "-") for rows in figures]
        line = "| %s | %s" % (name, " | ".join("%.1f" % c if isinstance(c, float) else str(c) for c in cells))
        for c in cells[1:]:
            base = cells[0]
            line += " | %.2f" % (c / base) if isinstance(c, float) and isinstance(base, float) and base else " | -"
        print(line + " |")


if __name__ == "__main__":
    main()
