#!/usr/bin/env python3
"""Adds up the JUnit reports of every suite and prints "N passed, N failed"."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

passed = failed = skipped = 0
reports = sorted(Path(sys.argv[1]).glob("*.xml"))
for report in reports:
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError as e:
        print(f"unreadable report {report.name}: {e}")
        failed += 1
        continue
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            # ctest marks tests that did not run as skipped; count them as failures
            # when they carry a "notrun" status, else as skipped.
            if case.get("status") == "notrun":
                failed += 1
            else:
                skipped += 1
        else:
            passed += 1
if not reports:
    failed += 1
line = f"{passed} passed, {failed} failed"
if skipped:
    line += f", {skipped} skipped"
print(line)
sys.exit(1 if failed else 0)
