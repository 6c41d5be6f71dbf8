#!/usr/bin/env python3
"""Prints the test programs of one CTest run that took longest.

    slowest_tests.py <build folder> <junit file> [count]

A program's time is the sum of the times of its CTest tests (its shards, or its cases where
each case runs on its own), taken from the JUnit file that `ctest --output-junit` wrote; the
program is a test's first label, which every test program of ours sets to its own name
(fuzzers are named by their test).
"""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict

SHARED_LABELS = {"threads", "optimised", "large", "fuzz"}


def main():
    build, junit = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True).stdout
    program_of = {}
    for test in json.loads(shown).get("tests", []):
        labels = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels = prop.get("value", [])
        name = test["name"]
        # The program's own label; the others (threads, optimised, large, fuzz) are shared.
        own = [label for label in labels if label not in SHARED_LABELS]
        program_of[name] = name if name.startswith("fuzz.") or not own else own[0]
    seconds = defaultdict(float)
    tests = defaultdict(int)
    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"   (no test times: {error})")
        return
    for case in root.iter("testcase"):
        name = case.get("name", "")
        program = program_of.get(name, name)
        seconds[program] += float(case.get("time", "0") or 0)
        tests[program] += 1
    for program, took in sorted(seconds.items(), key=lambda kv: -kv[1])[:count]:
        print(f"   {program:<40} {took:7.1f} s in {tests[program]} test(s)")


if __name__ == "__main__":
    main()
