#!/usr/bin/env python3
"""Every study file the documentation shows is one that heom_study reads.

  test_docs_toml.py --study PATH --source DIR --work DIR

The blocks:
  - every fenced ```toml block of DIR/docs/*.md and DIR/README.md;
  - every recipe in the comments of DIR/study/examples/*.toml: a run of
    comment lines indented by three spaces ("#   ...") whose first line is a
    table header ("#   [sequence]"), read without the "#   ".

The rule for fragments: a block is the whole study file it stands for, and
nothing is added to it.  heom_study reads a file without [scan] as a study
of one point, so a block that shows only [run], [sequence] or [[bath]]
tables is already a complete study file; one that shows keys without their
table header, or leans on a value set in another block (a train's "tau"),
is a fragment a reader cannot run as shown, and heom_study refuses it, so
the test fails naming it: the docs must give what the block needs.

Each block is written to a file of its own and `heom_study plan FILE` must
exit 0.  A fence left open, or a document or example without the blocks it
is known to hold, fails the test rather than passing with nothing read.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def markdown_blocks(path):
    """(line of the opening fence, text) of each ```toml block."""
    with open(path) as f:
        lines = f.read().split("\n")
    blocks, start = [], None
    for number, line in enumerate(lines, start=1):
        if start is None and line.strip() == "```toml":
            start, body = number, []
        elif start is not None and line.strip() == "```":
            blocks.append((start, "\n".join(body) + "\n"))
            start = None
        elif start is not None:
            body.append(line)
    check(start is None, f"{path}:{start}: a ```toml fence is never closed")
    return blocks


def recipe_blocks(path):
    """(first line, text) of each recipe in the comments of an example."""
    with open(path) as f:
        lines = f.read().split("\n")
    blocks, start, body = [], None, []
    for number, line in enumerate(lines + [""], start=1):
        inside = line.startswith("#   ")
        if start is None and inside and re.match(r"\[\[?[A-Za-z_.]+\]\]?\s*(#.*)?$", line[4:]):
            start, body = number, [line[4:]]
        elif start is not None and inside:
            body.append(line[4:])
        elif start is not None:
            blocks.append((start, "\n".join(body) + "\n"))
            start = None
    return blocks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--study", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = os.path.join(args.work, "docs_toml")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    documents = sorted(glob.glob(os.path.join(args.source, "docs", "*.md"))) + [os.path.join(args.source, "README.md")]
    examples = sorted(glob.glob(os.path.join(args.source, "study", "examples", "*.toml")))
    found = {}
    for path in documents:
        found[path] = markdown_blocks(path)
    for path in examples:
        found[path] = recipe_blocks(path)
    # What the sources are known to hold, so that a reader that finds
    # nothing cannot pass.
    known = {os.path.join("docs", "studies.md"): 7, "README.md": 1, os.path.join("study", "examples", "echo.toml"): 1}
    for name, least in known.items():
        count = len(found.get(os.path.join(args.source, name), []))
        check(count >= least, f"{name}: {count} blocks found, at least {least} expected")

    checked = 0
    for path, blocks in found.items():
        relative = os.path.relpath(path, args.source)
        for line, text in blocks:
            where = f"{relative}:{line}"
            name = re.sub(r"[^A-Za-z0-9]+", "_", relative) + f"_{line}.toml"
            file = os.path.join(work, name)
            with open(file, "w") as f:
                f.write(text)
            p = subprocess.run([args.study, "plan", file], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=120)
            check(p.returncode == 0, f"{where}: heom_study plan exits {p.returncode}: {p.stderr.strip()}\n{text}")
            checked += 1
    print(f"{checked} blocks read by heom_study plan")
    for message in failures:
        print("FAIL:", message)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
