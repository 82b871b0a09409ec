#!/usr/bin/env python3
"""The manager's back end over a tree of 5,000 plug-in bundles (100 vendor folders of 50 VST 2
bundles, stand-in host and templates): the time of a scan, of a wrap into the Vault and of the
restore of that plug-in, each against the floor measured in the same run (the start of a bare
Python interpreter), with the ratio.

    python3 bench/backend_ops_bench.py [--runs N] [--custom-folder PATH]

--custom-folder lists PATH (for example /) as a custom folder of all formats in config.json.
Run it by hand; it needs no build (KELVARINE_CLI chooses another back end script)."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written beside the tests' sources
sys.path.insert(0, os.path.join(HERE, "..", "tests", "manager", "backend"))

import backend_support  # noqa: E402  (the tests' trees and stand-ins)


class _Holder(unittest.TestCase):
    """What a Tree needs of a test: its assertions and its cleanups."""

    def runTest(self):
        pass


def timed(function):
    start = time.monotonic()
    function()
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--custom-folder", default="")
    args = parser.parse_args()
    holder = _Holder()
    tree = backend_support.Tree(holder)
    try:
        backend_support.make_stand_in_runtime(tree)
        folder = tree.folder("vst2")
        for v in range(100):
            vendor = os.path.join(folder, "Vendor %03d" % v)
            for i in range(50):
                backend_support.make_vst2(vendor, "P%03d_%02d" % (v, i))
        if args.custom_folder:
            backend_support.write(tree.config, json.dumps(
                {"customDirs": [{"path": args.custom_folder, "format": "all"}]}))
        gain = backend_support.make_vst2(tree.folder("vst2", user=True), "Gain")
        times = {"floor": [], "scan": [], "wrap": [], "unwrap": []}
        for _ in range(max(1, args.runs)):
            times["floor"].append(timed(lambda: subprocess.run(
                [sys.executable, "-c", "pass"], stdin=subprocess.DEVNULL)))
            times["scan"].append(timed(lambda: tree.ok("scan", "--format", "all", "--json")))
            times["wrap"].append(timed(lambda: tree.ok("wrap", gain, "--json", "--move-to-vault")))
            times["unwrap"].append(timed(lambda: tree.ok("unwrap", "--path", gain, "--json")))
        floor = statistics.median(times["floor"])
        print("5,000 bundles%s, %d runs; floor (interpreter start) median %.3f s"
              % (", custom folder " + args.custom_folder if args.custom_folder else "",
                 args.runs, floor))
        for key in ("scan", "wrap", "unwrap"):
            median = statistics.median(times[key])
            print("%-6s median %.3f s, min %.3f s, median / floor %.1fx"
                  % (key, median, min(times[key]), median / floor))
    finally:
        holder.doCleanups()
    return 0


if __name__ == "__main__":
    sys.exit(main())
