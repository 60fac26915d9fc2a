#!/usr/bin/env python3
"""What listing a D4i gear's parameters costs beside another master on the DALI bus.

On sim/benches/d4i.json (the box of firmware 21 with two D4i gear), with and without another master that puts
a query for short address 63 (where no gear is) on the bus every 100 ms (TERMINATE, the
other benches' frame, would end the search's initialisation), the bench starts the service anew, searches the gear step by step and lists the
parameters of the gear that holds every D4i bank ("device.param.list", every group) --lists times. It prints per
build the median, least and largest time of a list, their ratio beside / alone, and whether every list gave the same
parameters with a value each (the active energy counts at every read, so values are not compared).

    python3 bench/d4i_list_beside_master_bench.py BINARY [BINARY ...] [--lists 5] [--firmware 15]

--firmware gives the box another firmware (15: a box without time-out events).

e.g. build/release/quinmark-server beside an older build's binary (side by side: one row per binary).
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dmx_output_beside_answers_bench import NotStarted, Service, rpc  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALL_GROUPS = {"groups": [], "operation": "in"}


def bench_file(master, firmware=None):
    import json
    with open(os.path.join(ROOT, "sim", "benches", "d4i.json")) as f:
        bench = json.load(f)
    if firmware is not None:
        for box in bench["boxes"]:
            box["firmware"] = firmware
    if master:
        for box in bench["boxes"]:
            box.setdefault("dali", []).append({"model": "dali_master", "frame": [0x7F, 0x90], "period_ms": 100})
    return bench


def step(port, universe, name):
    return rpc(port, "universe.search",
               {"universe_id": universe, "search_method": "step", "search_step_name": name}, timeout=120)


def found_gear(port):
    """The device ids the step search found on the D4i box's DALI universe."""
    universe = None
    for box in rpc(port, "universe.search", {"interface_type": "usb"}).get("result", []):
        for child in box.get("child_universes", []):
            if child.get("interface_type") == "dali":
                universe = child.get("universe_id")
    if universe is None:
        return []
    step(port, universe, "initialise_all")
    devices = []
    for _ in range(8):
        found = step(port, universe, "search_single").get("result", [])
        if not found:
            break
        devices += [d.get("device_id") for d in found]
    step(port, universe, "end_search")
    return devices


def measure(binary, master, lists, firmware=None):
    service = Service(binary, bench_file(master, firmware))
    try:
        devices = found_gear(service.port)
        best, times, shapes = None, [], set()
        for device in devices:  # the gear with the most parameters holds every D4i bank
            listed = rpc(service.port, "device.param.list",
                         {"device_id": device, "access_level": "dev", "group_filter": ALL_GROUPS}, timeout=120)
            count = len(listed.get("result", []))
            if best is None or count > best[1]:
                best = (device, count)
        if best is None:
            return None
        for _ in range(lists):
            start = time.monotonic()
            listed = rpc(service.port, "device.param.list",
                         {"device_id": best[0], "access_level": "dev", "group_filter": ALL_GROUPS}, timeout=120)
            times.append((time.monotonic() - start) * 1000)
            params = listed.get("result", [])
            shapes.add((len(params), all("value" in p for p in params), "error" in listed))
        return times, shapes
    finally:
        service.close(False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--lists", type=int, default=5)
    parser.add_argument("--firmware", type=int, default=None)
    args = parser.parse_args()
    print("| build | list alone, ms | list beside, ms | ratio | parameters (count, each with a value, error) |")
    print("|---|---|---|---|---|")
    for binary in args.binaries:
        try:
            alone = measure(binary, False, args.lists, args.firmware)
            beside = measure(binary, True, args.lists, args.firmware)
        except NotStarted as e:
            print("| %s | did not start: %s |" % (binary, e))
            continue
        if not alone or not beside:
            print("| %s | no gear found |" % binary)
            continue
        a, b = statistics.median(alone[0]), statistics.median(beside[0])
        print("| %s | %.0f (%.0f / %.0f) | %.0f (%.0f / %.0f) | %.2f | %s |" % (
            binary, a, min(alone[0]), max(alone[0]), b, min(beside[0]), max(beside[0]), b / a if a else 0,
            sorted(alone[1] | beside[1])))


if __name__ == "__main__":
    main()
