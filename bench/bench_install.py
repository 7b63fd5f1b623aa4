#!/usr/bin/env python3
"""Times installations under Wine: a large stored and a large packed payload,
each installed from the file `qminst pack` writes (protected by its checksum
record) and from the same file with the record's magic cleared (read as a
file of another writer, whose entries' CRC-32s are not checked), so that the
figures show what the checks cost.

    bench_install.py --bin BUILD/bin --work BUILD/bench-install [--mb 200] [--repeat 3]

Each run installs into a fresh copy of the Wine prefix that the end-to-end
tests boot (tests/e2e/run.py), answered by their driver; the time is from the
driver's start to its end, Wine's start-up included. Prints the median and
the spread of each.
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import run as e2e  # noqa: E402

TITLE = "Bank"
INSTALLER = "Bank.exe"


def payload(work: Path, mb: int) -> Path:
    """MB megabytes of Wine's 32-bit DLLs in name order, as one data file."""
    out = work / ("data-%d.bin" % mb)
    if out.exists() and out.stat().st_size == mb * 1000000:
        return out
    left = mb * 1000000
    with open(out, "wb") as f:
        for dll in sorted(Path("/usr/lib/i386-linux-gnu/wine/i386-windows").glob("*.dll")):
            data = dll.read_bytes()[:left]
            f.write(data)
            left -= len(data)
            if left == 0:
                break
    if left:
        sys.exit("bench_install: not enough DLLs for %d MB" % mb)
    return out


def strip_record(installer: Path, qminst: Path) -> Path:
    listed = json.loads(subprocess.run([str(qminst), "list", "--json", str(installer)],
                                       capture_output=True, text=True, check=True).stdout)
    data = bytearray(installer.read_bytes())
    at = listed["checksums_offset"]
    data[at:at + 8] = bytes(8)
    out = installer.with_name("plain-" + installer.name)
    out.write_bytes(bytes(data))
    return out


def install_once(args, template: Path, installer: Path, run_dir: Path) -> float:
    prefix = run_dir / "prefix"
    subprocess.run(["rm", "-rf", str(run_dir)], check=True)
    run_dir.mkdir(parents=True)
    e2e.clone_prefix(template, prefix)
    downloads = prefix / "drive_c" / "Downloads"
    downloads.mkdir()
    target = downloads / INSTALLER
    subprocess.run(["cp", str(installer), str(target)], check=True)
    script = run_dir / "script.txt"
    caption = e2e.caption_install(TITLE)
    script.write_bytes(b"box " + caption + b" press OK\r\n" + b"box " + caption +
                       b" press OK\r\n" + b"dialog " + e2e.CAPTION_INFO + b" press OK\r\n")
    log = run_dir / "wine.log"
    with e2e.Xvfb(run_dir / "xvfb.log") as x:
        env = e2e.wine_env(prefix, x.display)
        driver = ["wine", str(args.bin / "e2e-driver.exe"), e2e.windows_path(script),
                  e2e.windows_path(run_dir / "log.txt"), e2e.windows_path(run_dir),
                  "C:\\Downloads\\" + INSTALLER, "300"]
        # Wine's own start, outside the timing.
        e2e.run_logged(["wineboot", "-r"], env, log, 120, "wineboot")
        started = time.monotonic()
        status = e2e.run_logged(driver, env, log, 360, "the driver")
        seconds = time.monotonic() - started
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    installed = prefix / "drive_c" / "windows" / "BRANOVIK" / "QUELLMAR" / "Bank" / "Bank.DAT"
    if status != 0 or not installed.exists():
        sys.exit("bench_install: the installation of %s failed (see %s)" % (installer, run_dir))
    return seconds


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    args.bin = args.bin.resolve()
    args.work = args.work.resolve()
    args.work.mkdir(parents=True, exist_ok=True)
    qminst = args.bin / "qminst"
    data = payload(args.work, args.mb)
    saver = args.bin / "test-saver.exe"
    # The stub's size, which every installer carries (and its uninstaller is).
    print("stub: %d bytes (qminst-stub.exe)" % (args.bin / "qminst-stub.exe").stat().st_size)
    with open(args.work / "template.lock", "w") as lock:
        template = e2e.ensure_template(args.work, lock)
        print("install of %d MB under Wine, median of %d (min-max), seconds" % (args.mb, args.repeat))
        for kind in ("--store", "--pack"):
            packed = args.work / (kind[2:] + "-" + INSTALLER)
            subprocess.run([str(qminst), "pack", "-q", kind, "-o", str(packed), "--title", TITLE,
                            str(saver), str(data)], check=True)
            for label, installer in (("with checksums", packed),
                                     ("record stripped", strip_record(packed, qminst))):
                times = [install_once(args, template, installer, args.work / "run")
                         for _ in range(args.repeat)]
                print("  %-6s %-16s %6.2f (%.2f-%.2f)" % (kind[2:], label, statistics.median(times),
                                                          min(times), max(times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
