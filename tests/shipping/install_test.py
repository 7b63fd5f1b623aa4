#!/usr/bin/env python3
"""cmake --install into a fresh prefix: qminst in bin/, its man page in
share/man/man1/, the stub and qminst.exe in share/qminst/, and the installed
qminst packs with that stub by default; a stub beside qminst comes first.

    QMINST_HOST_BUILD=build/host QMINST_BIN_DIR=build/bin install_test.py
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

HOST_BUILD = Path(os.environ.get("QMINST_HOST_BUILD", "build/host")).resolve()
BIN = Path(os.environ.get("QMINST_BIN_DIR", "build/bin")).resolve()
# A byte of the DOS stub's message: changing it keeps a working stub that
# tells itself apart.
DOS_TEXT_AT = 0x4E


class Install(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qminst_install_")
        self.prefix = Path(self.tmp.name) / "usr"
        r = subprocess.run(["cmake", "--install", str(HOST_BUILD), "--prefix", str(self.prefix)],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.work = Path(self.tmp.name) / "work"
        self.work.mkdir()
        (self.work / "saver.scr").write_bytes(b"MZ a saver" * 100)

    def tearDown(self):
        self.tmp.cleanup()

    def pack(self, qminst: Path) -> bytes:
        out = self.work / "Schoner.exe"
        r = subprocess.run([str(qminst), "pack", "--force", "-o", str(out), "--title", "T", "saver.scr"],
                           cwd=self.work, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([str(qminst), "test", str(out)], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return out.read_bytes()

    def test_installed_qminst_packs_with_the_installed_stub(self):
        stub = (BIN / "qminst-stub.exe").read_bytes()
        self.assertEqual((self.prefix / "share/qminst/qminst-stub.exe").read_bytes(), stub)
        # The tools for Windows beside the stub, where they look for it first.
        self.assertEqual((self.prefix / "share/qminst/qminst.exe").read_bytes(),
                         (BIN / "qminst.exe").read_bytes())
        qminst = self.prefix / "bin/qminst"
        self.assertTrue(os.access(qminst, os.X_OK))
        self.assertEqual(sorted(p.name for p in (self.prefix / "bin").iterdir()), ["qminst"])
        page = self.prefix / "share/man/man1/qminst.1"
        self.assertEqual(page.read_bytes(), (HOST_BUILD / "tools/qminst.1").read_bytes())
        self.assertIn(b'\n.TH QMINST "1"', page.read_bytes())
        installer = self.pack(qminst)
        self.assertEqual(installer[:4096], stub[:4096])

        # Through a link elsewhere on the path: found from the program's own place.
        link_dir = Path(self.tmp.name) / "links"
        link_dir.mkdir()
        (link_dir / "qminst").symlink_to(qminst)
        self.assertEqual(self.pack(link_dir / "qminst"), installer)

        # A stub beside qminst comes first.
        beside = bytearray(stub)
        beside[DOS_TEXT_AT] ^= 0x20
        (self.prefix / "bin/qminst-stub.exe").write_bytes(bytes(beside))
        self.assertEqual(self.pack(qminst)[:4096], bytes(beside[:4096]))

        # Neither: pack names the stub it looked for beside itself.
        (self.prefix / "bin/qminst-stub.exe").unlink()
        shutil.rmtree(self.prefix / "share/qminst")
        r = subprocess.run([str(qminst), "pack", "--force", "-o", "x.exe", "--title", "T", "saver.scr"],
                           cwd=self.work, capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read the stub %s/bin/qminst-stub.exe" % self.prefix, r.stderr)


if __name__ == "__main__":
    unittest.main()
