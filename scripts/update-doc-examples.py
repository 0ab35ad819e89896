#!/usr/bin/env python3
"""Rewrites the expected output of the `console` examples in README.md and docs/*.md with what
the commands print now, as tests/cli_docs_test.cpp runs them (at a terminal, with NO_COLOR=1, in
a directory of their own per page holding build/vmlab and examples/). Review the result with
`git diff` before committing: the test exists to catch output that changed by mistake.

Usage: scripts/update-doc-examples.py [PATH-OF-VMLAB] [PAGE.md ...]
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def screen_of(directory, command):
    script = "cd '%s' && exec </dev/null && ulimit -t 20 && {\n%s\n}" % (directory, command)
    master, slave = pty.openpty()
    env = dict(os.environ, NO_COLOR="1")
    process = subprocess.Popen(["/bin/bash", "-c", script], stdin=slave, stdout=slave,
                               stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    process.wait()
    screen = b"".join(chunks).replace(b"\r\n", b"\n").decode("utf-8", "surrogateescape")
    if screen and not screen.endswith("\n"):
        screen += "\n"
    return screen


def update(page, vmlab):
    directory = tempfile.mkdtemp(prefix="vmlab-docs-")
    os.makedirs(os.path.join(directory, "build"))
    os.symlink(vmlab, os.path.join(directory, "build", "vmlab"))
    os.symlink(os.path.join(ROOT, "examples"), os.path.join(directory, "examples"))
    lines = open(page, encoding="utf-8").read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        if line != "```console":
            continue
        while i < len(lines) and not lines[i].startswith("```"):
            if not lines[i].startswith("$ "):
                i += 1  # an old expected line
                continue
            command = [lines[i][2:]]
            out.append(lines[i])
            i += 1
            while i < len(lines) and (lines[i].startswith("> ") or lines[i] == ">"):
                command.append(lines[i][2:])
                out.append(lines[i])
                i += 1
            screen = screen_of(directory, "\n".join(command))
            out.extend(screen.split("\n")[:-1])
    shutil.rmtree(directory)
    open(page, "w", encoding="utf-8").write("\n".join(out))


def main():
    vmlab = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/vmlab")
    pages = sys.argv[2:] or [os.path.join(ROOT, "README.md")] + sorted(
        os.path.join(ROOT, "docs", name) for name in os.listdir(os.path.join(ROOT, "docs"))
        if name.endswith(".md"))
    for page in pages:
        update(page, vmlab)


if __name__ == "__main__":
    main()
