#!/usr/bin/env python3
"""Writes qminst's man page from its own help: help2man over `qminst --help`,
with a COMMANDS section holding each command's `--help` (every argument and
option) and an EXIT STATUS section made of the help's exit codes, so the page
says what the program says; FILES, EXAMPLES and SEE ALSO are written here.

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


def exit_status(top):
    """The EXIT STATUS section: each code of the help's "Exit codes:" line as an item."""
    line = next(l for l in top.splitlines() if l.startswith("Exit codes: "))
    out = ["[EXIT STATUS]"]
    for part in line[len("Exit codes: "):].rstrip(".").split("; "):
        code, _, meaning = part.partition(" ")
        out.extend([".TP", "\\fB%s\\fR" % code, roff(meaning[:1].upper() + meaning[1:] + ".")])
    return out


# Where pack looks for the stub (its --stub option's default), the examples
# (those of the README, which a test runs) and the programs an author uses
# beside qminst.
FILES = [
    "[FILES]",
    ".TP",
    "\\fIqminst\\-stub.exe\\fR",
    "The installer stub that \\fBqminst pack\\fR writes in front of the payload: the one in "
    "the folder of the qminst program (a build tree), else "
    "\\fI../share/qminst/qminst\\-stub.exe\\fR from that folder (an installation). "
    "\\fB\\-\\-stub\\fR names another.",
]
EXAMPLES = [
    "[EXAMPLES]",
    "Pack a screen saver, its main data file and a further file, then read the result:",
    ".PP",
    ".nf",
    ".RS",
    "qminst pack \\-o Aquarium.exe \\-\\-title Aquarium AQUARIUM.SCR Aquarium.DAT TUNE.MID",
    "qminst list Aquarium.exe",
    "qminst list \\-\\-json Aquarium.exe",
    "qminst test Aquarium.exe",
    "qminst extract Aquarium.exe \\-d out",
    "qminst extract \\-p Aquarium.exe 1 > Aquarium.DAT",
    ".RE",
    ".fi",
]
SEE_ALSO = [
    "[SEE ALSO]",
    ".BR wine (1),",
    ".BR osslsigncode (1)",
]


def main():
    qminst, help2man, out = sys.argv[1:4]
    top = help_text(qminst)
    summary = top.splitlines()[0].partition(": ")[2]  # "qminst: what it does"
    section = ["[COMMANDS]"]
    for command in commands(top):
        section += command_section(command, help_text(qminst, command))
    section += exit_status(top) + FILES + EXAMPLES + SEE_ALSO
    with tempfile.NamedTemporaryFile("w", suffix=".h2m") as include:
        include.write("\n".join(section) + "\n")
        include.flush()
        subprocess.run([help2man, "--no-info", "--name", summary, "--include", include.name,
                        "--output", out, qminst], check=True, env=page_date_environment())


if __name__ == "__main__":
    main()
