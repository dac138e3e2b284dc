#!/usr/bin/env python3
"""Runs the shell session of a README section and compares what each command
prints with the lines shown under it ("..." stands for any text).

    readme_session.py README SECTION WORKDIR

The commands are the lines that begin with "$ " in the section's console
blocks; they run one after another in one bash process in WORKDIR, so that
variables carry over. Exits 1 on the first command that fails or prints
other lines than shown.
"""
import re
import subprocess
import sys
from pathlib import Path


def session(readme, section):
    text = Path(readme).read_text()
    start = text.find("\n## " + section + "\n")
    if start < 0:
        sys.exit(f"no section '## {section}' in {readme}")
    end = text.find("\n## ", start + 1)
    body = text[start : end if end >= 0 else len(text)]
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
    readme, section, workdir = sys.argv[1:4]
    steps = session(readme, section)
    if not steps:
        sys.exit("the section has no commands")
    work = Path(workdir)
    script = ["set +e"]
    for i, (command, _) in enumerate(steps):
        script.append(f"{{\n{command}\n}} >'{work}/out.{i}' 2>&1; echo $? >'{work}/rc.{i}'")
    subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, check=False, timeout=180)
    for i, (command, shown) in enumerate(steps):
        printed = (work / f"out.{i}").read_text().splitlines()
        rc = (work / f"rc.{i}").read_text().strip()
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
