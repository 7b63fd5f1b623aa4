#!/usr/bin/env python3
"""Signed installers: an installer signed after packing verifies and reads as
the unsigned one (list, test, extract); a stub signed before packing gives an
unsigned installer that can be signed as a whole.

    QMINST_BIN_DIR=build/bin signing_test.py
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pe  # noqa: E402
import signing  # noqa: E402

BIN = Path(os.environ.get("QMINST_BIN_DIR", "build/bin"))
QMINST = str(BIN / "qminst")
STUB = BIN / "qminst-stub.exe"


def qminst(*args) -> subprocess.CompletedProcess:
    return subprocess.run([QMINST, *map(str, args)], capture_output=True, text=True)


def files_below(top: Path):
    return {str(p.relative_to(top)): p.read_bytes() for p in top.rglob("*") if p.is_file()}


class Signing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qminst_signing_")
        self.dir = Path(self.tmp.name)
        self.cert, self.key = signing.make_certificate(self.dir)
        # A saver that does not pack, a data file that does, and a further file.
        self.inputs = [self.dir / "saver.scr", self.dir / "main.dat", self.dir / "tune.mid"]
        self.inputs[0].write_bytes(random.Random(1).randbytes(9000))
        self.inputs[1].write_bytes(b"".join(b"line %d\r\n" % i for i in range(2000)))
        self.inputs[2].write_bytes(random.Random(2).randbytes(777))

    def tearDown(self):
        self.tmp.cleanup()

    def pack(self, name: str, *options) -> Path:
        out = self.dir / name
        r = qminst("pack", "--force", "-o", out, "--title", "Signiert", "--pack", *options, *self.inputs)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def sign(self, unsigned: Path, name: str) -> Path:
        signed = self.dir / name
        signed.parent.mkdir(exist_ok=True)
        signing.sign(unsigned, signed, self.cert, self.key)
        return signed

    def listed(self, path: Path) -> dict:
        r = qminst("list", "--json", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_signed_installer_verifies_and_reads_as_unsigned(self):
        unsigned = self.pack("Schoner.exe")
        # The same file name: the names the installer gives depend on it.
        signed = self.sign(unsigned, "signed/Schoner.exe")
        r = signing.verify(signed, self.cert)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotEqual(signing.verify(unsigned, self.cert).returncode, 0,
                            "the unsigned file must not verify")

        table = pe.read(signed).directories[pe.DIRECTORY_SECURITY]
        plain, listed = self.listed(unsigned), self.listed(signed)
        self.assertIsNone(plain.pop("signature"))
        self.assertEqual(listed.pop("signature"), {"kind": "Authenticode", "offset": table[0],
                                                   "size": table[1], "verified": False})
        self.assertEqual(listed, plain)
        text = qminst("list", signed)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("signed: Authenticode, %d bytes, not verified\n" % table[1], text.stdout)
        self.assertNotIn("signed:", qminst("list", unsigned).stdout)

        for path in (unsigned, signed):
            r = qminst("test", path)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("3 entries, 0 damaged", r.stdout)
            out = path.parent / "out"
            r = qminst("extract", path, "-d", out, "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            got = files_below(out)
            self.assertEqual(sorted(got.values()), sorted(p.read_bytes() for p in self.inputs))

    def test_stub_signed_before_packing_gives_an_unsigned_installer(self):
        signed_stub = self.sign(STUB, "signed-stub.exe")
        self.assertNotEqual(pe.read(signed_stub).directories[pe.DIRECTORY_SECURITY], (0, 0))
        plain = self.pack("plain.exe")
        packed = self.pack("Schoner.exe", "--stub", signed_stub)

        image = pe.read(packed)
        self.assertEqual(image.directories[pe.DIRECTORY_SECURITY], (0, 0))
        self.assertEqual(image.checksum, 0)
        # Otherwise the same bytes as from the unsigned stub.
        expected = bytearray(plain.read_bytes())
        expected[image.checksum_at:image.checksum_at + 4] = bytes(4)
        self.assertEqual(packed.read_bytes(), bytes(expected))
        self.assertIsNone(self.listed(packed)["signature"])

        resigned = self.sign(packed, "resigned.exe")
        r = signing.verify(resigned, self.cert)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(qminst("test", resigned).returncode, 0)


if __name__ == "__main__":
    unittest.main()
