#!/usr/bin/env python3
"""Times silent installations (/S) under Wine beside NSIS installers that do
the same job silently, and the interactive installer's fixed cost.

    bench_install.py --bin BUILD/bin --work BUILD/bench-install
                     [--mb 200] [--repeat 5] [--cases small,stored,packed]
                     [--record]

Cases: small is the demonstration saver with its data file and tune, packed
(as scripts/demo packs it); stored and packed are MB megabytes of Wine's
32-bit DLLs as one data file beside the test saver. For each case the same
files go into an installer of `qminst pack` and into one that makensis
builds from a script written here (SetCompress off for stored, zlib
otherwise, its CRC check on as by default): the saver into the Windows
directory, the data files into the folders and under the names that the
qminst installer gives them (read off a first, untimed run), the saver named
in system.ini and the screen saver switched on. Each run installs into a
fresh copy of the end-to-end tests' prefix (tests/e2e/run.py); the time is
that of `wine INSTALLER /S`, from start to exit, Wine's start-up of the
process included and its server already running. The two installers take
turns, REPEAT runs each; every run's files are compared with the inputs.
Prints the medians (min-max) and the ratio qminst / NSIS of each case.

The fixed cost: the small installer run interactively by the end-to-end
driver and cancelled at its confirmation (the driver's start to its end),
then once traced by Wine (+timestamp, +loaddll, +module, +msgbox): from the
loading of the installer's image to the confirmation's dialog, and the part
of it that the OpenGL check takes (OPENGL32.DLL and GLU32.DLL loaded and
freed).

--record also times interactive installs of the large cases from the file
`qminst pack` writes and from the same file with its checksum record's magic
cleared (read as a file of another writer, whose CRC-32s are not checked).
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import run as e2e  # noqa: E402

DLL_DIR = Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
# How long one installation may take before the benchmark gives up.
RUN_TIMEOUT = 360


def payload(work: Path, mb: int) -> Path:
    """MB megabytes of Wine's 32-bit DLLs in name order, as one data file."""
    out = work / ("data-%d.DAT" % mb)
    if out.exists() and out.stat().st_size == mb * 1000000:
        return out
    left = mb * 1000000
    with open(out, "wb") as f:
        for dll in sorted(DLL_DIR.glob("*.dll")):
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


class Case:
    """One job: the files, the installer's name and title, stored or packed."""

    def __init__(self, name: str, installer: str, title: str, files: List[Path], pack: bool):
        self.name = name
        self.installer = installer
        self.title = title
        self.files = files
        self.pack = pack
        self.size = sum(f.stat().st_size for f in files)


def timed(cmd, env, log: Path, what: str) -> Tuple[int, float]:
    """Exit status and seconds of CMD. A watchdog ends it after RUN_TIMEOUT:
    subprocess's own timeout polls at up to 50 ms, which would round every
    figure to that step."""
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(cmd)).encode())
        out.flush()
        started = time.monotonic()
        process = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT)
        watchdog = threading.Timer(RUN_TIMEOUT, process.kill)
        watchdog.start()
        status = process.wait()
        seconds = time.monotonic() - started
        watchdog.cancel()
    if seconds >= RUN_TIMEOUT:
        sys.exit("bench_install: %s did not end within %d s (see %s)" % (what, RUN_TIMEOUT, log))
    return status, seconds


def fresh_prefix(template: Path, run_dir: Path, installer: Path, name: str) -> Path:
    subprocess.run(["rm", "-rf", str(run_dir)], check=True)
    run_dir.mkdir(parents=True)
    prefix = run_dir / "prefix"
    e2e.clone_prefix(template, prefix)
    downloads = prefix / "drive_c" / "Downloads"
    downloads.mkdir()
    subprocess.run(["cp", str(installer), str(downloads / name)], check=True)
    return prefix


def files_below(root: Path) -> Dict[str, int]:
    found = {}
    for path in root.rglob("*"):
        if path.is_file() and not path.is_symlink():
            found[str(path.relative_to(root))] = path.stat().st_size
    return found


def run_in_fresh_prefix(template: Path, x, installer: Path, case: Case, run_dir: Path,
                        cmd: List[str], log: Path, what: str, script: Optional[bytes] = None,
                        debug: Optional[str] = None) -> Tuple[int, float, Path]:
    """CMD timed in a fresh prefix of RUN_DIR that holds INSTALLER in its
    Downloads (and SCRIPT as script.txt in RUN_DIR), after Wine's own start
    and with WINEDEBUG set to DEBUG for it alone; CMD's output goes to LOG.
    The Wine server is stopped after it. Returns CMD's status, its seconds
    and the prefix."""
    prefix = fresh_prefix(template, run_dir, installer, case.installer)
    if script is not None:
        (run_dir / "script.txt").write_bytes(script)
    env = e2e.wine_env(prefix, x.display)
    # Wine's own start, outside the timing.
    e2e.run_logged(["wineboot", "-r"], env, run_dir / "wine.log", 120, "wineboot")
    if debug is not None:
        env["WINEDEBUG"] = debug
    status, seconds = timed(cmd, env, log, what)
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    return status, seconds, prefix


def silent_once(template: Path, x, installer: Path, case: Case, run_dir: Path) -> Tuple[float, Path]:
    """Seconds of one silent installation; returns them and the prefix."""
    log = run_dir / "wine.log"
    install = ["wine", "C:\\Downloads\\" + case.installer, "/S"]
    status, seconds, prefix = run_in_fresh_prefix(template, x, installer, case, run_dir, install,
                                                  log, installer.name)
    if status != 0:
        sys.exit("bench_install: %s ended with status %d (see %s)" % (installer, status, log))
    return seconds, prefix


def same_bytes(a: Path, b: Path) -> bool:
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def read_layout(template: Path, prefix: Path, case: Case) -> List[Tuple[Path, str]]:
    """Each input with the path below drive_c/windows where the installer put it."""
    windows = prefix / "drive_c" / "windows"
    before = files_below(template / "drive_c" / "windows")
    made = [p for p, size in files_below(windows).items() if before.get(p) != size]
    layout = []
    for source in case.files:
        match = [p for p in made if same_bytes(windows / p, source)]
        if len(match) != 1:
            sys.exit("bench_install: %s was installed as %s" % (source, match or "nothing"))
        layout.append((source, match[0]))
    return layout


def check_layout(prefix: Path, layout: List[Tuple[Path, str]], who: str):
    windows = prefix / "drive_c" / "windows"
    for source, target in layout:
        if not same_bytes(windows / target, source):
            sys.exit("bench_install: %s did not install %s as %s" % (who, source, target))


def nsis_installer(case: Case, layout: List[Tuple[Path, str]], out: Path) -> Path:
    """The NSIS installer of the same job, built by makensis from a script."""
    if not shutil.which("makensis"):
        sys.exit("bench_install: makensis is missing (scripts/deps --bench installs nsis)")
    lines = ['SetCompress off' if not case.pack else 'SetCompressor zlib',
             'Unicode false', 'Name "%s"' % case.title, 'OutFile "%s"' % out,
             'RequestExecutionLevel user', 'InstallDir "$WINDIR"', 'Section']
    saver = None
    for source, target in layout:
        folder, _, name = target.replace("/", "\\").rpartition("\\")
        lines.append('SetOutPath "$WINDIR%s"' % ("\\" + folder if folder else ""))
        lines.append('File "/oname=%s" "%s"' % (name, source))
        if saver is None:
            saver = target
    # The saver named in system.ini and the screen saver switched on
    # (SPI_SETSCREENSAVEACTIVE, SPIF_UPDATEINIFILE), as the qminst installer does.
    lines += ['WriteINIStr "$WINDIR\\system.ini" "boot" "SCRNSAVE.EXE" "$WINDIR\\%s"' % saver,
              'System::Call "user32::SystemParametersInfoA(i 17, i 1, i 0, i 1)"',
              'SectionEnd', '']
    script = out.with_suffix(".nsi")
    script.write_text("\n".join(lines))
    result = subprocess.run(["makensis", "-V1", str(script)], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("bench_install: makensis failed: " + result.stdout + result.stderr)
    return out


def qminst_installer(args, case: Case, out: Path) -> Path:
    subprocess.run([str(args.bin / "qminst"), "pack", "-q", "--pack" if case.pack else "--store",
                    "-o", str(out), "--title", case.title] + [str(f) for f in case.files],
                   check=True)
    return out


def spread(times: List[float]) -> str:
    return "%6.3f (%.3f-%.3f)" % (statistics.median(times), min(times), max(times))


def silent_pairs(args, template: Path, x, case: Case) -> Tuple[float, float]:
    folder = args.work / case.name
    folder.mkdir(exist_ok=True)
    ours = qminst_installer(args, case, folder / case.installer)
    run_dir = args.work / "run"
    # A first, untimed run: the layout the peer copies, and warm caches.
    _, prefix = silent_once(template, x, ours, case, run_dir)
    layout = read_layout(template, prefix, case)
    peer = nsis_installer(case, layout, folder / ("nsis-" + case.installer))
    times = {"qminst": [], "nsis": []}
    for i in range(args.repeat):
        order = (("qminst", ours), ("nsis", peer))
        for who, installer in order if i % 2 == 0 else reversed(order):
            seconds, prefix = silent_once(template, x, installer, case, run_dir)
            check_layout(prefix, layout, who)
            times[who].append(seconds)
    a, b = statistics.median(times["qminst"]), statistics.median(times["nsis"])
    kind = "packed" if case.pack else "stored"
    print("  %-7s %9s bytes %s: qminst %s %s  nsis %s %s  ratio %.2f" %
          (case.name, format(case.size, ","), kind, spread(times["qminst"]),
           "%.1f MB" % (ours.stat().st_size / 1e6), spread(times["nsis"]),
           "%.1f MB" % (peer.stat().st_size / 1e6), a / b), flush=True)
    return a, b


def driver_once(args, template: Path, x, installer: Path, case: Case, script: bytes,
                debug: str = "-all") -> Tuple[float, Path]:
    run_dir = args.work / "run"
    driver = ["wine", str(args.bin / "e2e-driver.exe"), e2e.windows_path(run_dir / "script.txt"),
              e2e.windows_path(run_dir / "log.txt"), e2e.windows_path(run_dir),
              "C:\\Downloads\\" + case.installer, str(RUN_TIMEOUT)]
    trace = run_dir / "trace.log"
    _, seconds, _ = run_in_fresh_prefix(template, x, installer, case, run_dir, driver, trace,
                                        "the driver", script, debug)
    if b"exit\t" not in (run_dir / "log.txt").read_bytes():
        sys.exit("bench_install: the driver's run of %s failed (see %s)" % (installer, run_dir))
    return seconds, trace


def trace_times(trace: Path, installer: str) -> Dict[str, float]:
    """Milliseconds of the traced run's points in the installer's process."""
    lines = trace.read_text(errors="replace").splitlines()
    stamp = re.compile(r"^(\d+\.\d+):([0-9a-f]+):[0-9a-f]+:")
    pid = None
    points: Dict[str, float] = {}
    for line in lines:
        m = stamp.match(line)
        if not m:
            continue
        ms = float(m.group(1)) * 1000
        if pid is None:
            if "get_load_order looking for" in line and installer in line:
                pid = m.group(2)
                points["start"] = ms
            continue
        if m.group(2) != pid:
            continue
        if "load_dll looking for" in line and "OPENGL32.DLL" in line and "gl_start" not in points:
            points["gl_start"] = ms
        elif "LdrUnloadDll" in line and "GLU32" in line:
            points["gl_glu_freed"] = ms
        elif "msgbox:MSGBOX_OnInit" in line and "box" not in points:
            points["box"] = ms
    return points


def fixed_cost(args, template: Path, x, case: Case):
    installer = args.work / case.name / case.installer
    cancel = b"box " + e2e.caption_install(case.title) + b" press Abbrechen\r\n"
    times = [driver_once(args, template, x, installer, case, cancel)[0]
             for _ in range(args.repeat)]
    print("  interactive, cancelled at the confirmation: driver start to end %s" % spread(times))
    starts, opengl = [], []
    for _ in range(3):
        _, trace = driver_once(args, template, x, installer, case, cancel,
                               "+timestamp,+pid,+loaddll,+module,+msgbox")
        points = trace_times(trace, case.installer)
        if not {"start", "box", "gl_start", "gl_glu_freed"} <= points.keys():
            sys.exit("bench_install: the trace %s lacks %s" % (trace, points))
        starts.append(points["box"] - points["start"])
        opengl.append(points["gl_glu_freed"] - points["gl_start"])
    print("  traced (+module, 3 runs, ms): installer image to confirmation dialog %s,"
          " of which the OpenGL check %s" %
          (spread(starts).replace(".000", ""), spread(opengl)), flush=True)


def record_pairs(args, template: Path, x, cases: List[Case]):
    """Interactive installs with and without the checksum record."""
    script_for = {}
    for case in cases:
        caption = e2e.caption_install(case.title)
        script_for[case.name] = (b"box " + caption + b" press OK\r\n" + b"box " + caption +
                                 b" press OK\r\n" + b"dialog " + e2e.CAPTION_INFO +
                                 b" press OK\r\n")
    print("interactive installs through the driver, with and without the checksum record:")
    for case in cases:
        packed = args.work / case.name / case.installer
        for label, installer in (("with checksums", packed),
                                 ("record stripped", strip_record(packed, args.bin / "qminst"))):
            times = [driver_once(args, template, x, installer, case, script_for[case.name])[0]
                     for _ in range(args.repeat)]
            print("  %-7s %-16s %s" % (case.name, label, spread(times)), flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cases", default="small,stored,packed")
    parser.add_argument("--record", action="store_true")
    args = parser.parse_args()
    args.bin = args.bin.resolve()
    args.work = args.work.resolve()
    args.work.mkdir(parents=True, exist_ok=True)
    demo = [args.bin / n for n in ("AQUARIUM.SCR", "Aquarium.DAT", "TUNE.MID")]
    saver = args.bin / "test-saver.exe"
    # The stub's size, which every installer carries (and its uninstaller is).
    print("stub: %d bytes (qminst-stub.exe)" % (args.bin / "qminst-stub.exe").stat().st_size)
    cases = {}
    for name in args.cases.split(","):
        if name == "small":
            cases[name] = Case("small", "Aquarium.exe", "Aquarium", demo, True)
        elif name in ("stored", "packed"):
            cases[name] = Case(name, "Bank.exe", "Bank", [saver, payload(args.work, args.mb)],
                               name == "packed")
        else:
            sys.exit("bench_install: unknown case %s" % name)
    goals = {"small": 1.0, "stored": 0.6, "packed": 1.0}
    with open(args.work / "template.lock", "w") as lock:
        template = e2e.ensure_template(args.work, lock)
        with e2e.Xvfb(args.work / "xvfb.log") as x:
            print("silent installs (/S) under Wine, %s, median of %d (min-max), seconds; "
                  "load average %.1f" % (e2e.wine_version(), args.repeat, os.getloadavg()[0]),
                  flush=True)
            ratios = {}
            for name, case in cases.items():
                a, b = silent_pairs(args, template, x, case)
                ratios[name] = a / b
            if "small" in cases:
                print("fixed cost of the interactive installer (the demo), seconds:")
                fixed_cost(args, template, x, cases["small"])
            big = [c for n, c in cases.items() if n != "small"]
            if args.record and big:
                record_pairs(args, template, x, big)
            print("goals (qminst / NSIS):")
            for name, ratio in ratios.items():
                print("  %-7s %.2f, goal at most %.1f: %s" %
                      (name, ratio, goals[name], "met" if ratio <= goals[name] else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
