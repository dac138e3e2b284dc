#!/usr/bin/env python3
"""Lists the tests that ctest runs skipped, from the JUnit files they wrote
(ctest --output-junit), and the tests skipped in every build that ran them.

    skippedtests.py BUILD=JUNIT_FILE...

A test is skipped when ctest says so: its skip return code (77 here) or
GoogleTest's "[  SKIPPED ]" (GTEST_SKIP), which gtest_discover_tests maps
to a skip. A test whose executable is missing is not skipped (ctest fails
it). Exits 1 when a test was skipped in every build that ran it: no build
of the test command ran its checks.
"""
import sys
import xml.etree.ElementTree as ElementTree

SKIPS = ("SKIP_RETURN_CODE", "SKIP_REGULAR_EXPRESSION_MATCHED")


def reason(output):
    """The test's own word on why it skipped: the line after GoogleTest's
    "Skipped", else the last line it printed."""
    lines = [line.strip() for line in (output or "").splitlines() if line.strip()]
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped"):
            return lines[i + 1][:200]
    return lines[-1][:200] if lines else ""


def results(path):
    """Each test of the file: its name, whether it was skipped, and why."""
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        was_skipped = skipped is not None and skipped.get("message", "").startswith(SKIPS)
        yield case.get("name"), was_skipped, reason(case.findtext("system-out")) if was_skipped else ""


def main():
    runs = {}  # test -> {build: skipped}
    for argument in sys.argv[1:]:
        build, _, path = argument.partition("=")
        skipped = []
        for name, was_skipped, why in results(path):
            runs.setdefault(name, {})[build] = was_skipped
            if was_skipped:
                skipped.append((name, why))
        if skipped:
            print(f"== skipped tests ({build}): {len(skipped)}")
            for name, why in sorted(skipped):
                print(f"   {name}" + (f": {why}" if why else ""))
    never = sorted(name for name, builds in runs.items() if all(builds.values()))
    if not never:
        return 0
    print("== tests skipped in every build that ran them (their checks ran nowhere):")
    for name in never:
        print(f"   {name} ({', '.join(runs[name])})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
