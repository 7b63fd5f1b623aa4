"""Every command line of the README's ```sh blocks runs as written from the
project's root after scripts/build: the lines, in the README's order, run by
bash in one scratch folder that holds a copy of build/bin and a link to the
host build (build/host), so that what they write stays in the scratch folder.

Lines are skipped by these rules only, each skip printed with its rule:
  - a line that starts `wine` or `VAR=VALUE ... wine` needs Wine and a
    display (the Wine scenarios, tests/e2e, run the installer);
  - a line that starts `osslsigncode` needs the author's own code-signing
    certificate and key (tests/shipping/signing_test.py signs and verifies
    with a throw-away certificate).
`cmake --install` runs with DESTDIR set to the scratch folder, so that
nothing is installed outside it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ["QMINST_BIN_DIR"]).resolve()
HOST = Path(os.environ["QMINST_HOST_BUILD"]).resolve()

SKIP_RULES = [
    (re.compile(r"^(\w+=\S*\s+)*wine\b"), "needs Wine and a display"),
    (re.compile(r"^osslsigncode\b"), "needs the author's own code-signing certificate and key"),
]


def command_lines(readme: str):
    """The command lines of the ```sh blocks, continuation lines joined, with
    the README line each starts on."""
    lines = []
    for block in re.finditer(r"^```sh\n(.*?)^```", readme, re.S | re.M):
        first = readme[: block.start(1)].count("\n") + 1
        pending, start = "", 0
        for k, text in enumerate(block.group(1).splitlines()):
            if not pending:
                start = first + k
            if text.endswith("\\"):
                pending += text[:-1]
                continue
            line = (pending + text).strip()
            pending = ""
            if line and not line.startswith("#"):
                lines.append((start, line))
    return lines


def skip_reason(line: str):
    for pattern, reason in SKIP_RULES:
        if pattern.search(line):
            return reason
    return None


def main() -> int:
    lines = command_lines((ROOT / "README.md").read_text(encoding="utf-8"))
    if not lines:
        print("README.md: no command lines found in ```sh blocks")
        return 1
    failures, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="qminst-readme-") as scratch:
        work = Path(scratch) / "root"
        (work / "build").mkdir(parents=True)
        shutil.copytree(BIN, work / "build" / "bin", symlinks=True)
        (work / "build" / "host").symlink_to(HOST, target_is_directory=True)
        env = dict(os.environ, DESTDIR=str(Path(scratch) / "installed"))
        for number, line in lines:
            reason = skip_reason(line)
            if reason:
                print("README.md:%d: skipped (%s): %s" % (number, reason, line))
                continue
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", line], cwd=work,
                                    env=env, capture_output=True, text=True)
            ran += 1
            if result.returncode != 0:
                failures.append("README.md:%d: exit %d: %s\n%s%s" % (
                    number, result.returncode, line, result.stdout, result.stderr))
            else:
                print("README.md:%d: ran: %s" % (number, line))
    for failure in failures:
        print(failure)
    print("%d command lines ran, %d failed" % (ran, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
