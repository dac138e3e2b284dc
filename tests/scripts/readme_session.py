#!/usr/bin/env python3
"""Runs the shell session of a document's sections and compares what each
command prints with the lines shown under it ("..." stands for any text).

    readme_session.py DOCUMENT SECTION WORKDIR [--to-end] [--timeout SECONDS]
                      [--log FILE]

The commands are the lines that begin with "$ " in the console blocks of the
section "## SECTION" (with --to-end, of it and every later section). They run
one after another in one bash process in WORKDIR, so that variables carry
over. Exits 1 on the first command that fails or prints other lines than
shown.

With --log (the service's log), each console block is one example, and the
ERROR lines the service logs while it runs belong to it: those stamped from
the start of the block's first command to the start of the next block's (to
the end of the session for the last; the service writes its lines a moment
after it stamps them, so their place in the file can lag). A block shows a
failure when one of its lines, a command or what it prints, holds "ERROR":
an {"ERROR":...} answer, a text "ERROR: ...", or the comment "# logs an
ERROR" after a command whose answer shows its failure in another form. A
block that shows none must not log an ERROR line, or the session fails and
names the block and the lines. Work that a route does after its answer logs
into the block that waits for its result, as the examples do.
"""
import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

# A log line of level ERROR: "[Thu, 17 Dec 2026 02:39:56.2980 UTC] ERROR [text]",
# stamped in local time.
ERROR_LINE = re.compile(r"^\[\w+, (\d+ \w+ \d+ \d+:\d+:\d+)\.(\d+) [^\]]*\] ERROR .*$", re.M)


def sections(text, first, to_end):
    start = text.find("\n## " + first + "\n")
    if start < 0:
        sys.exit(f"no section '## {first}'")
    end = -1 if to_end else text.find("\n## ", start + 1)
    return text[start : end if end >= 0 else len(text)]


def session(document, first, to_end=False):
    """The steps [command, shown lines, block number] in order."""
    body = sections(Path(document).read_text(), first, to_end)
    steps = []
    for number, block in enumerate(re.findall(r"```console\n(.*?)```", body, re.S)):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append([line[2:], [], number])
            elif steps:
                steps[-1][1].append(line)
    return steps


def matches(shown, printed):
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, printed) is not None


def shows_failure(steps, block):
    return any("ERROR" in line for command, shown, b in steps if b == block for line in [command] + shown)


def logged_errors(log):
    """The log's ERROR lines with the times they were stamped (seconds)."""
    text = log.read_text(errors="replace") if log.exists() else ""
    for m in ERROR_LINE.finditer(text):
        stamp = time.mktime(time.strptime(m.group(1), "%d %b %Y %H:%M:%S"))
        yield stamp + int(m.group(2)) / 10 ** len(m.group(2)), m.group(0)


def unshown_errors(steps, starts, log):
    """The blocks that logged ERROR lines without showing a failure, each
    with its first command and those lines. `starts` holds the time at which
    each step began."""
    begins = {}
    for (_, _, block), start in zip(steps, starts):
        begins.setdefault(block, start)
    order = sorted(begins.items(), key=lambda kv: kv[1])
    errors = list(logged_errors(log))
    found = []
    for i, (block, begin) in enumerate(order):
        end = order[i + 1][1] if i + 1 < len(order) else float("inf")
        lines = [line for stamp, line in errors if begin <= stamp < end]
        if lines and not shows_failure(steps, block):
            found.append((next(command for command, _, b in steps if b == block), lines))
    return found


def settle(log, quiet=0.5, most=10):
    """Waits until the log has not grown for `quiet` seconds (at most `most`):
    the lines of the last block are written."""
    size, since, deadline = -1, time.monotonic(), time.monotonic() + most
    while time.monotonic() < deadline:
        now = log.stat().st_size if log.exists() else 0
        if now != size:
            size, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("document")
    parser.add_argument("section")
    parser.add_argument("workdir")
    parser.add_argument("--to-end", action="store_true")
    parser.add_argument("--timeout", type=int, default=180)
    parser.add_argument("--log", type=Path)
    args = parser.parse_args()
    steps = session(args.document, args.section, args.to_end)
    if not steps:
        sys.exit("the section has no commands")
    work = Path(args.workdir)
    for old in list(work.glob("out.*")) + list(work.glob("rc.*")) + list(work.glob("at.*")):
        old.unlink()
    script = ["set +e"]
    for i, (command, _, _) in enumerate(steps):
        if args.log:
            script.append(f"date +%s.%N >'{work}/at.{i}'")
        script.append(f"{{\n{command}\n}} >'{work}/out.{i}' 2>&1; echo $? >'{work}/rc.{i}'")
    try:
        subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, check=False, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print(f"the session took more than {args.timeout} s")
    for i, (command, shown, _) in enumerate(steps):
        out, rc = work / f"out.{i}", work / f"rc.{i}"
        if not rc.exists():
            print("FAIL  " + command + "\n  did not finish")
            return 1
        text = out.read_text()
        printed = text.splitlines()
        rc = rc.read_text().strip()
        ok = rc == "0" and len(printed) == len(shown) and all(map(matches, shown, printed))
        # The document shows each answer on lines of its own: one that ends
        # without a line end runs into what the next command of its example
        # prints.
        joined = text and not text.endswith("\n") and i + 1 < len(steps) and steps[i + 1][2] == steps[i][2]
        print(("ok    " if ok and not joined else "FAIL  ") + command)
        if ok and joined:
            print("  prints no line end after its last line; the next command's output would follow on that line")
            return 1
        if not ok:
            print(f"  exit status {rc}; printed:")
            print("\n".join("    " + line for line in printed))
            print("  shown:")
            print("\n".join("    " + line for line in shown))
            return 1
    if args.log:
        settle(args.log)
        starts = [float((work / f"at.{i}").read_text()) for i in range(len(steps))]
        found = unshown_errors(steps, starts, args.log)
        for first, logged in found:
            print("FAIL  the example that begins with")
            print("    $ " + first)
            print("  shows no failure, yet the service logged:")
            print("\n".join("    " + line for line in logged))
        if found:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
