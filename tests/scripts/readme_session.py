#!/usr/bin/env python3
"""Runs the shell session of a document's sections and compares what each
command prints with the lines shown under it ("..." stands for any text).

    readme_session.py DOCUMENT SECTION WORKDIR [--to-end] [--timeout SECONDS]

The commands are the lines that begin with "$ " in the console blocks of the
section "## SECTION" (with --to-end, of it and every later section). They run
one after another in one bash process in WORKDIR, so that variables carry
over. Exits 1 on the first command that fails or prints other lines than
shown.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path


def sections(text, first, to_end):
    start = text.find("\n## " + first + "\n")
    if start < 0:
        sys.exit(f"no section '## {first}'")
    end = -1 if to_end else text.find("\n## ", start + 1)
    return text[start : end if end >= 0 else len(text)]


def session(document, first, to_end=False):
    body = sections(Path(document).read_text(), first, to_end)
    steps = []
    for block in re.findall(r"```console\n(.*?)```", body, re.S):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append([line[2:], []])
            elif steps:
                steps[-1][1].append(line)
    return steps


def matches(shown, printed):
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, printed) is not None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("document")
    parser.add_argument("section")
    parser.add_argument("workdir")
    parser.add_argument("--to-end", action="store_true")
    parser.add_argument("--timeout", type=int, default=180)
    args = parser.parse_args()
    steps = session(args.document, args.section, args.to_end)
    if not steps:
        sys.exit("the section has no commands")
    work = Path(args.workdir)
    for old in list(work.glob("out.*")) + list(work.glob("rc.*")):
        old.unlink()
    script = ["set +e"]
    for i, (command, _) in enumerate(steps):
        script.append(f"{{\n{command}\n}} >'{work}/out.{i}' 2>&1; echo $? >'{work}/rc.{i}'")
    try:
        subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, check=False, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print(f"the session took more than {args.timeout} s")
    for i, (command, shown) in enumerate(steps):
        out, rc = work / f"out.{i}", work / f"rc.{i}"
        if not rc.exists():
            print("FAIL  " + command + "\n  did not finish")
            return 1
        printed = out.read_text().splitlines()
        rc = rc.read_text().strip()
        ok = rc == "0" and len(printed) == len(shown) and all(map(matches, shown, printed))
        print(("ok    " if ok else "FAIL  ") + command)
        if not ok:
            print(f"  exit status {rc}; printed:")
            print("\n".join("    " + line for line in printed))
            print("  shown:")
            print("\n".join("    " + line for line in shown))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
