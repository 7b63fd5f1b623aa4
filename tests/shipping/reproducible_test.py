#!/usr/bin/env python3
"""Reproducible builds: the Windows programs (qminst.exe among them) built in
two fresh build trees are the same bytes, and packing the same inputs twice
gives the same installer.

    QMINST_SOURCE_DIR=. QMINST_BIN_DIR=build/bin reproducible_test.py
"""

import os
import random
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("QMINST_SOURCE_DIR", ".")).resolve()
BIN = Path(os.environ.get("QMINST_BIN_DIR", "build/bin")).resolve()
# The stub, the demo saver and a test program: all three kinds of Windows link;
# and qminst.exe, the tools' build for Windows.
TARGETS = {"qminst-stub": "qminst-stub.exe", "aquarium": "AQUARIUM.SCR",
           "test_saver": "test-saver.exe", "old_opengl32": "old-opengl32.dll"}
TOOL_TARGETS = {"qminst": "qminst.exe"}
# Each build with its toolchain, in a folder of the tree that holds its
# programs too: the linker names a DLL's default base after its path, as
# given relative to the build folder.
# Each with the build type scripts/build gives it.
BUILDS = [("win", "toolchain-mingw-i686.cmake", "MinSizeRel", TARGETS),
          ("tools", "toolchain-mingw-i686-tools.cmake", "Release", TOOL_TARGETS)]


def start_build(tree: Path, jobs: int) -> subprocess.Popen:
    steps = []
    for folder, toolchain, build_type, targets in BUILDS:
        configure = ["cmake", "-S", str(SOURCE), "-B", str(tree / folder),
                     "-DCMAKE_BUILD_TYPE=" + build_type,
                     "-DCMAKE_TOOLCHAIN_FILE=%s" % (SOURCE / "cmake" / toolchain),
                     "-DQMINST_BIN_DIR=%s" % (tree / folder / "bin")]
        build = ["cmake", "--build", str(tree / folder), "-j", str(jobs), "--target", *targets]
        steps.append("%s >/dev/null && %s" % (subprocess.list2cmdline(configure),
                                              subprocess.list2cmdline(build)))
    script = " && ".join(steps)
    return subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


class Reproducible(unittest.TestCase):
    def test_windows_programs_are_the_same_from_two_fresh_trees(self):
        with tempfile.TemporaryDirectory(prefix="qminst_repro_") as tmp:
            # Two trees at different paths, built one second apart at least.
            trees = [Path(tmp) / "first", Path(tmp) / "second-tree"]
            jobs = max(1, (os.cpu_count() or 2) // 2)
            builds = [start_build(trees[0], jobs)]
            time.sleep(1.5)
            builds.append(start_build(trees[1], jobs))
            for tree, build in zip(trees, builds):
                output = build.communicate()[0]
                self.assertEqual(build.returncode, 0, "%s:\n%s" % (tree, output[-4000:]))
            for folder, name in [(f, n) for f, _, _, targets in BUILDS for n in targets.values()]:
                with self.subTest(program=name):
                    first, second = ((t / folder / "bin" / name).read_bytes() for t in trees)
                    self.assertGreater(len(first), 0)
                    self.assertTrue(first == second, "%s differs between the trees" % name)

    def test_packing_the_same_inputs_twice_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="qminst_repack_") as tmp:
            outputs = []
            for run in ("one", "two"):
                d = Path(tmp) / run
                d.mkdir()
                inputs = [d / "saver.scr", d / "main.dat", d / "song.mid"]
                inputs[0].write_bytes(random.Random(1).randbytes(5000))
                inputs[1].write_bytes(b"".join(b"fish %d\r\n" % i for i in range(3000)))
                inputs[2].write_bytes(random.Random(2).randbytes(900))
                stamp = 1_000_000 * (len(outputs) + 1)  # other file times each run
                for path in inputs:
                    os.utime(path, (stamp, stamp))
                out = d / "Aquarium.exe"
                r = subprocess.run([str(BIN / "qminst"), "pack", "--force", "-o", str(out), "--title",
                                    "Aquarium", "--pack", *map(str, inputs)],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                outputs.append(out.read_bytes())
                time.sleep(1.1)
            self.assertEqual(outputs[0], outputs[1])


if __name__ == "__main__":
    unittest.main()
