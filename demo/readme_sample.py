#!/usr/bin/env python3
"""Writes the C sample of the README's guide for saver authors to OUT, so that
the build compiles it as it stands.

    readme_sample.py README.md OUT.c
"""
import re
import sys

HEADING = "## Writing a screen saver for the installer"


def main() -> int:
    readme, out = sys.argv[1], sys.argv[2]
    text = open(readme, encoding="utf-8").read()
    start = text.find("\n" + HEADING + "\n")
    if start < 0:
        print("readme_sample.py: %s has no section %r" % (readme, HEADING), file=sys.stderr)
        return 1
    end = text.find("\n## ", start + 1)
    blocks = re.findall(r"^```c\n(.*?)^```$", text[start:end if end >= 0 else None],
                        re.M | re.S)
    if not blocks:
        print("readme_sample.py: the section %r has no C sample" % HEADING, file=sys.stderr)
        return 1
    with open(out, "w", encoding="utf-8") as f:
        f.write("".join(blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
