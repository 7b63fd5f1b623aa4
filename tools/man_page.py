#!/usr/bin/env python3
"""Writes qminst's man page from its own help: help2man over `qminst --help`,
with a COMMANDS section holding each command's `--help` (every argument and
option), so the page says what the program says and nothing else.

    man_page.py QMINST HELP2MAN OUT.1
"""

import os
import re
import subprocess
import sys
import tempfile


def help_text(qminst, *args):
    return subprocess.run([qminst, *args, "--help"], check=True, capture_output=True,
                          encoding="utf-8").stdout


def roff(text):
    """TEXT as roff words: backslashes and dashes escaped, other characters than ASCII
    named (help2man reads the page's parts in the build's locale, not always UTF-8), no
    line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)
    return "\\&" + text if text[:1] in (".", "'") else text


def items(lines):
    """The two-column lines of a help block as [name, description] pairs."""
    out = []
    for line in lines:
        if line.startswith(" " * 8) and out:  # the description, wrapped or under a long name
            out[-1][1] = (out[-1][1] + " " + line.strip()).strip()
        elif line.startswith("  "):
            name, _, description = line.strip().partition("  ")
            out.append([name, description.strip()])
    return out


def term(name):
    """An item's name: its flags (or an argument's name) in bold, the rest as it is."""
    first, _, rest = name.partition(" ")
    flags = ", ".join("\\fB%s\\fR" % roff(f) for f in first.split(","))
    return flags + (" " + roff(rest.strip()) if rest.strip() else "")


def command_section(command, text):
    """One command's help as a subsection: its description, usage and every item."""
    lines = text.splitlines()
    out = ['.SS "qminst %s"' % command]
    block = []

    def flush():
        for name, description in items(block):
            out.extend([".TP", term(name), roff(description)])
        block.clear()

    for line in lines:
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):].split(" ")
            out.extend([".PP", ".B %s" % " ".join(usage[:2]), roff(" ".join(usage[2:]))])
        elif re.match(r"^\S.*:$", line):  # a heading: Arguments:, Options:
            flush()
            out.extend([".PP", roff(line)])
        elif line.startswith("  "):
            block.append(line)
        elif line.startswith("Exit codes:"):
            continue  # the same for every command: stated once, at the top
        elif line.strip():
            flush()
            out.extend([".PP", roff(line)])
    flush()
    return out


def commands(top):
    """The command names in the Commands block of `qminst --help`."""
    names, inside = [], False
    for line in top.splitlines():
        if re.match(r"^\S.*:$", line):
            inside = line == "Commands:"
        elif inside and line.startswith("  "):
            names.append(line.split()[0])
    return names


def page_date_environment():
    """The environment for help2man, with SOURCE_DATE_EPOCH (the date the page shows) set
    to the time of the sources' last commit unless the build sets one: so that the page,
    like the programs, is the same bytes from the same sources on any day."""
    env = dict(os.environ)
    if "SOURCE_DATE_EPOCH" not in env:
        here = os.path.dirname(os.path.abspath(__file__))
        stamp = subprocess.run(["git", "-C", here, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True)
        if stamp.returncode == 0 and stamp.stdout.strip():
            env["SOURCE_DATE_EPOCH"] = stamp.stdout.strip()
    return env


def main():
    qminst, help2man, out = sys.argv[1:4]
    top = help_text(qminst)
    summary = top.splitlines()[0].partition(": ")[2]  # "qminst: what it does"
    section = ["[COMMANDS]"]
    for command in commands(top):
        section += command_section(command, help_text(qminst, command))
    with tempfile.NamedTemporaryFile("w", suffix=".h2m") as include:
        include.write("\n".join(section) + "\n")
        include.flush()
        subprocess.run([help2man, "--no-info", "--name", summary, "--include", include.name,
                        "--output", out, qminst], check=True, env=page_date_environment())


if __name__ == "__main__":
    main()
