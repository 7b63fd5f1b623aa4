#!/usr/bin/env python3
"""qminst.exe under Wine against the Linux qminst: pack writes the same bytes
from the same files, and list --json, test and extract say and write the same.
qminst.exe is given Windows paths (drive Z:, backslashes) and UTF-8 names.

    QMINST_BIN_DIR=build/bin windows_test.py

The Wine prefix is a copy of the end-to-end tests' template (made on first
use, in BIN/../e2e). Nothing is skipped: a missing Wine or qminst.exe fails.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import run as e2e  # noqa: E402

BIN = Path(os.environ.get("QMINST_BIN_DIR", "build/bin")).resolve()
WORK = (BIN / ".." / "e2e").resolve()
WINE_TIMEOUT = 120  # seconds for one qminst.exe run, the first one starting Wine


def files_below(top: Path):
    return {str(p.relative_to(top)): p.read_bytes() for p in top.rglob("*") if p.is_file()}


def text(output: str) -> str:
    """Windows programs end their lines with CR LF."""
    return output.replace("\r\n", "\n")


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in ("qminst", "qminst.exe", "qminst-stub.exe"):
            if not (BIN / program).exists():
                raise AssertionError("%s is missing in %s: build with scripts/build"
                                     % (program, BIN))
        WORK.mkdir(parents=True, exist_ok=True)
        cls.lock = open(WORK / "template.lock", "w")
        try:
            template = e2e.ensure_template(WORK, cls.lock)
        except e2e.SetupFailure as failure:
            raise AssertionError("Wine cannot run: %s" % failure)
        (WORK / "runs").mkdir(exist_ok=True)
        cls.tmp = tempfile.TemporaryDirectory(prefix="windows_", dir=WORK / "runs")
        cls.prefix = Path(cls.tmp.name) / "prefix"
        e2e.clone_prefix(template, cls.prefix)
        cls.env = e2e.wine_env(cls.prefix, "")
        cls.env.pop("DISPLAY")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, capture_output=True)
        cls.tmp.cleanup()
        cls.lock.close()

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="case_", dir=self.tmp.name))
        self.inputs = [self.dir / "saver.scr", self.dir / "main.dat", self.dir / "Grüße.mid",
                       self.dir / "notes.txt"]
        self.inputs[0].write_bytes(random.Random(1).randbytes(6000))
        self.inputs[1].write_bytes(b"".join(b"fish %d\r\n" % i for i in range(4000)))
        self.inputs[2].write_bytes(random.Random(2).randbytes(700))
        self.inputs[3].write_bytes(b"Gr\xfc\xdfe " * 300)

    def linux(self, *args) -> subprocess.CompletedProcess:
        return subprocess.run([str(BIN / "qminst"), *map(str, args)], cwd=self.dir,
                              capture_output=True, text=True)

    def windows(self, *args) -> subprocess.CompletedProcess:
        """qminst.exe, run in self.dir; Path arguments become Windows paths."""
        shown = [e2e.windows_path(a) if isinstance(a, Path) else a for a in args]
        r = subprocess.run(["wine", str(BIN / "qminst.exe"), *shown], cwd=self.dir,
                           env=self.env, capture_output=True, timeout=WINE_TIMEOUT)
        return subprocess.CompletedProcess(r.args, r.returncode, r.stdout.decode("utf-8"),
                                           r.stderr.decode("utf-8"))

    def test_pack_writes_the_bytes_of_the_linux_program(self):
        names = [p.name for p in self.inputs]
        cases = [  # output, title, options
            ("Aquarium.exe", "Aquarium", []),
            ("Grüße.exe", "Grüße aus Köln", ["--first-number", "7"]),
            ("Stored.exe", "Nur gespeichert", ["--store", "-j", "1"]),
        ]
        (self.dir / "abs").mkdir()
        for output, title, options in cases:
            with self.subTest(output=output):
                r = self.linux("pack", "--force", "-q", "-o", "linux-" + output, "--title", title,
                               *options, *names)
                self.assertEqual(r.returncode, 0, r.stderr)
                expected = (self.dir / ("linux-" + output)).read_bytes()
                # The name relative to the current folder, and an absolute Windows path.
                for written in (self.dir / output, self.dir / "abs" / output):
                    given = output if written.parent == self.dir else written
                    r = self.windows("pack", "--force", "-q", "-o", given, "--title", title, *options,
                                     *names)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(written.read_bytes() == expected,
                                    "%s differs from the Linux program's" % written)
        # Each run left its installer whole, and no temporary file beside it.
        self.assertEqual(sorted(p.name for p in (self.dir / "abs").iterdir()),
                         sorted(c[0] for c in cases))

    def test_list_test_and_extract_agree_with_the_linux_program(self):
        r = self.linux("pack", "--force", "-q", "-o", "Grüße.exe", "--title", "Grüße",
                       *[p.name for p in self.inputs])
        self.assertEqual(r.returncode, 0, r.stderr)
        installer = self.dir / "Grüße.exe"
        # A damaged copy: one byte of the packed main data changed.
        listed = json.loads(self.linux("list", "--json", installer).stdout)
        packed = next(e for e in listed["entries"] if e["packed"])
        data = bytearray(installer.read_bytes())
        data[packed["data_offset"] + packed["stored_size"] // 2] ^= 0x55
        damaged = self.dir / "Grüße-kaputt.exe"
        damaged.write_bytes(bytes(data))
        # A name outside Windows-1252: the installer could not open itself.
        foreign = self.dir / "Ωmega.exe"
        shutil.copyfile(installer, foreign)

        for path in (installer, damaged, foreign):
            with self.subTest(installer=path.name):
                for args in (["list", "--json"], ["list"], ["test", "-j", "3"]):
                    mine, theirs = self.windows(*args, path), self.linux(*args, path)
                    self.assertEqual(text(mine.stdout), theirs.stdout, args)
                    self.assertEqual(mine.returncode, theirs.returncode, args)
                    self.assertEqual(text(mine.stderr).replace(e2e.windows_path(path), "FILE"),
                                     theirs.stderr.replace(str(path), "FILE"), args)

                out_windows, out_linux = self.dir / "out-w" / path.stem, self.dir / "out-l"
                out_windows.parent.mkdir(exist_ok=True)
                out_linux.mkdir(exist_ok=True)
                mine = self.windows("extract", "-q", "-d", out_windows, path)
                if path == foreign:
                    # Its data folder would be "?mega": Windows allows no '?' in a
                    # name, and the run leaves nothing behind.
                    self.assertEqual(mine.returncode, 1)
                    self.assertIn("?mega: Invalid argument", mine.stderr)
                    self.assertEqual(files_below(out_windows), {})
                    continue
                theirs = self.linux("extract", "-q", "-d", out_linux / path.stem, path)
                self.assertEqual(mine.returncode, theirs.returncode, mine.stderr)
                self.assertEqual(files_below(out_windows), files_below(out_linux / path.stem))
        self.assertEqual(set(files_below(self.dir / "out-w" / installer.stem)),
                         {"GRüßE.SCR", "BRANOVIK/QUELLMAR/Grüße/Grüße.DAT",
                          "BRANOVIK/QUELLMAR/Grüße/FILE0002.mid",
                          "BRANOVIK/QUELLMAR/Grüße/FILE0003.txt"})

    def test_extract_options_agree_with_the_linux_program(self):
        r = self.linux("pack", "--force", "-q", "-o", "Fische.exe", "--title", "Fische",
                       *[p.name for p in self.inputs])
        self.assertEqual(r.returncode, 0, r.stderr)
        installer = self.dir / "Fische.exe"
        out = {"w": self.dir / "out-w", "l": self.dir / "out-l"}
        # Each step runs in both folders after the same change to them.
        steps = [  # arguments before the installer, after it, a change first
            (["-q", "-d"], [], None),
            (["-q", "-d"], [], None),  # the targets exist: refused
            (["-q", "--overwrite", "-d"], [], "change"),
            (["-q", "--skip-existing", "-d"], [], "remove"),
            (["-q", "--flat", "-j", "1", "-d"], ["0", "2"], "empty"),
        ]
        saver = "FISCHE.SCR"
        for before, after, change in steps:
            with self.subTest(args=before + after, change=change):
                results = {}
                for side, folder in out.items():
                    if change == "change":
                        (folder / saver).write_bytes(b"old")
                    elif change == "remove":
                        (folder / saver).unlink()
                    elif change == "empty":
                        shutil.rmtree(folder)
                    given = folder if side == "w" else str(folder)
                    run = self.windows if side == "w" else self.linux
                    r = run("extract", *before, given, installer, *after)
                    shown = e2e.windows_path(folder) if side == "w" else str(folder)
                    err = text(r.stderr).replace(
                        e2e.windows_path(installer) if side == "w" else str(installer),
                        "FILE").replace(shown, "OUT")
                    # Each program shows paths with its own system's separator.
                    if side == "l":
                        err = err.replace("/", "\\")
                    results[side] = (r.returncode, text(r.stdout), err, files_below(folder))
                self.assertEqual(results["w"], results["l"])
        self.assertEqual(sorted(files_below(out["w"])), ["FILE0002.mid", saver])

        # One entry to standard output, byte for byte (no CR before LF).
        r = subprocess.run(["wine", str(BIN / "qminst.exe"), "extract", "-p", installer.name, "1"],
                           cwd=self.dir, env=self.env, capture_output=True, timeout=WINE_TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == self.inputs[1].read_bytes())

    def test_links_inside_the_folder_lead_nowhere_else(self):
        """Wine shows a Unix link to a folder as a plain folder: it is refused
        all the same, at whatever level below the folder it stands."""
        r = self.linux("pack", "--force", "-q", "-o", "Fische.exe", "--title", "Fische",
                       *[p.name for p in self.inputs])
        self.assertEqual(r.returncode, 0, r.stderr)
        installer = self.dir / "Fische.exe"
        outside = self.dir / "outside"
        for link in ["BRANOVIK", "BRANOVIK/QUELLMAR", "BRANOVIK/QUELLMAR/Fische"]:
            for side in ("w", "l"):
                with self.subTest(link=link, side=side):
                    top = self.dir / ("out-" + side)
                    shutil.rmtree(top, ignore_errors=True)
                    shutil.rmtree(outside, ignore_errors=True)
                    outside.mkdir()
                    (top / link).parent.mkdir(parents=True, exist_ok=True)
                    os.symlink(outside, top / link)
                    if side == "w":
                        r, shown, sep = self.windows("extract", "-d", top, installer), \
                            e2e.windows_path(top), "\\"
                    else:
                        r, shown, sep = self.linux("extract", "-d", top, installer), str(top), "/"
                    self.assertEqual(
                        (r.returncode, text(r.stdout), text(r.stderr)),
                        (1, "", "qminst: cannot use %s%s%s: a symbolic link, never followed\n"
                         "qminst: 3 targets cannot be written; nothing was extracted\n"
                         % (shown, sep, link.replace("/", sep))))
                    self.assertEqual(list(outside.iterdir()), [])
                    self.assertEqual(sorted(files_below(top)), [])

    def test_names_windows_cannot_write_are_refused_as_by_the_linux_program(self):
        (self.dir / "x.DAT").write_bytes(b"x")
        (self.dir / "y.dat").write_bytes(b"y")
        names = [p.name for p in self.inputs[:2]]
        r = self.linux("pack", "--force", "-q", "-o", "F.exe", "--title", "T", *names, "x.DAT")
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.copyfile(self.dir / "F.exe", self.dir / "FILE0002.exe")
        shutil.copyfile(self.dir / "F.exe", self.dir / "CON.x.exe")
        cases = [  # arguments, exit code
            (["pack", "--force", "-q", "-o", "CON.exe", "--title", "T", *names], 1),
            (["pack", "--force", "-q", "-o", "FILE0002-neu.exe", "--first-number", "2", "--title", "T",
              *names, "x.DAT"], 0),
            (["pack", "--force", "-q", "-o", "FILE0002.exe", "--title", "T", *names, "x.DAT"], 1),
            # FILE0002.DAT and FILE0002.dat: one file to Windows.
            (["pack", "--force", "-q", "-o", "FILE0002.exe", "--title", "T", *names, "y.dat"], 1),
            (["list", "FILE0002.exe"], 0),
            (["extract", "-q", "-d", "out", "FILE0002.exe"], 1),
            (["extract", "-q", "-d", "out", "CON.x.exe"], 1),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                mine, theirs = self.windows(*args), self.linux(*args)
                expected = theirs.stderr.replace("/", "\\")
                if "CON.x.exe" in args:
                    # On Windows the name opens the console device: the file cannot be read.
                    expected = "qminst: CON.x.exe: Input/output error\n"
                self.assertEqual((mine.returncode, text(mine.stdout), text(mine.stderr)),
                                 (code, theirs.stdout, expected))
                self.assertFalse((self.dir / "out").exists())

    def test_paths_over_260_characters_work_as_short_ones(self):
        """Every path below is over 260 characters: qminst.exe reads, checks,
        extracts and packs there as the Linux program does. (Wine takes long
        paths in the wide calls also without the \\\\?\\ form that Windows
        needs; what it shows is that no call is left that takes MAX_PATH.)"""
        deep = self.dir / ("Verzeichnis-" * 8) / ("Unterverzeichnis-" * 6) / ("Grüße-" * 10)
        deep.mkdir(parents=True)
        for p in self.inputs:
            shutil.copyfile(p, deep / p.name)
        inputs = [deep / p.name for p in self.inputs]
        installer = deep / "Lang.exe"
        r = self.linux("pack", "--force", "-q", "-o", installer, "--title", "Lang", *inputs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(len(e2e.windows_path(installer)), 300)
        for args in (["list", "--json"], ["list"], ["test", "-j", "2"]):
            with self.subTest(args=args):
                mine, theirs = self.windows(*args, installer), self.linux(*args, installer)
                self.assertEqual((mine.returncode, text(mine.stdout), text(mine.stderr)),
                                 (0, theirs.stdout, theirs.stderr))
        mine = self.windows("extract", "-q", "-d", deep / "out-w", installer)
        theirs = self.linux("extract", "-q", "-d", deep / "out-l", installer)
        self.assertEqual((mine.returncode, mine.stderr), (0, ""))
        self.assertEqual(theirs.returncode, 0, theirs.stderr)
        self.assertEqual(files_below(deep / "out-w"), files_below(deep / "out-l"))
        self.assertEqual(len(files_below(deep / "out-w")), 4)
        # Packed there too, from inputs there: the Linux program's bytes.
        mine = self.windows("pack", "--force", "-q", "-o", deep / "Win.exe", "--title", "Lang",
                            *inputs)
        self.assertEqual((mine.returncode, mine.stderr), (0, ""))
        self.assertTrue((deep / "Win.exe").read_bytes() == installer.read_bytes())

    def test_refusals_say_what_the_linux_program_says(self):
        (self.dir / "folder.exe").mkdir()
        names = [p.name for p in self.inputs[:2]]
        cases = [  # the pack arguments after -o OUT --title T
            ["--force", "missing.scr"],
            ["--force", self.inputs[0].name, "missing.dat"],
            ["--force", "--stub", "no-stub.exe", *names],
            ["--force", self.inputs[0].name, "folder.exe"],
            # Made-up bytes as the saver, without --force.
            names,
            [self.inputs[3].name],
        ]
        for args in cases:
            with self.subTest(args=args):
                mine = self.windows("pack", "-o", "Out.exe", "--title", "T", *args)
                theirs = self.linux("pack", "-o", "Out.exe", "--title", "T", *args)
                self.assertEqual(mine.returncode, 1)
                self.assertEqual(theirs.returncode, 1)
                self.assertEqual(text(mine.stderr), theirs.stderr)
                self.assertFalse((self.dir / "Out.exe").exists())
        mine = self.windows("pack", "--force", "-o", "folder.exe", "--title", "T", *names)
        self.assertEqual(mine.returncode, 1)
        self.assertEqual(text(mine.stderr), "qminst: the output folder.exe is a folder\n")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         sorted(["folder.exe", *[p.name for p in self.inputs]]))


if __name__ == "__main__":
    unittest.main()
