#!/usr/bin/env python3
"""The built Windows programs as Windows' loader reads them: the stub's
manifest, its version information, its relocations and DYNAMIC_BASE with
.rsrc still last, its size, and no link time in any program's header.

    QMINST_BIN_DIR=build/bin QMINST_VERSION=1.0.0 stub_image_test.py
"""

import os
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pe  # noqa: E402

BIN = Path(os.environ.get("QMINST_BIN_DIR", "build/bin"))
STUB = BIN / "qminst-stub.exe"
# The project's version, as CMake passes it.
VERSION = os.environ.get("QMINST_VERSION", "1.0.0")
STUB_LIMIT = 48 * 1024

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
# Windows 7, 8, 8.1, and 10 and 11, which share one Id.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


class Stub(unittest.TestCase):
    def setUp(self):
        self.pe = pe.read(STUB)

    def test_manifest_asks_for_administrator_and_names_windows_7_to_11(self):
        found = [k for k in self.pe.resources() if k[0] == pe.RT_MANIFEST]
        self.assertEqual(found, [(pe.RT_MANIFEST, 1, 1033)], "one process manifest")
        root = ET.fromstring(self.pe.resource(pe.RT_MANIFEST, 1))
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        levels = root.findall(".//%srequestedExecutionLevel" % ASM_V3)
        self.assertEqual([e.get("level") for e in levels], ["requireAdministrator"])
        self.assertEqual(levels[0].get("uiAccess"), "false")
        ids = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
        self.assertEqual(sorted(ids), sorted(SUPPORTED_OS))
        # No side-by-side dependency (the newer common controls would restyle
        # the dialogs).
        self.assertEqual(root.findall(".//%sdependency" % ASM_V1), [])

    def test_manifest_data_lies_before_the_anchor(self):
        resources = self.pe.resources()
        anchor_at, anchor_size = resources[("LASTRES", 1000, 1033)]
        rsrc = self.pe.section(".rsrc")
        self.assertEqual(anchor_at + anchor_size, rsrc.raw_data + rsrc.virtual_size)
        for key, (at, size) in resources.items():
            if key[0] != "LASTRES":
                self.assertLessEqual(at + size, anchor_at, key)

    def test_the_walk_of_first_entries_leads_to_the_anchor(self):
        # The installer follows the first entry of each directory level.
        self.assertEqual(next(iter(self.pe.resources())), ("LASTRES", 1000, 1033))

    def test_version_information_is_german_with_the_projects_version(self):
        found = [k for k in self.pe.resources() if k[0] == pe.RT_VERSION]
        self.assertEqual(found, [(pe.RT_VERSION, 1, 0x0407)], "one version resource, German")
        root, _ = pe.version_node(self.pe.resource(pe.RT_VERSION, 1))
        self.assertEqual(root.key, "VS_VERSION_INFO")
        fixed = struct.unpack("<13I", root.value)
        self.assertEqual(fixed[0], pe.VS_FIXEDFILEINFO_SIGNATURE)
        major, minor, patch = (int(p) for p in VERSION.split("."))
        numbers = (major << 16 | minor, patch << 16)
        self.assertEqual(fixed[2:4], numbers, "file version")
        self.assertEqual(fixed[4:6], numbers, "product version")
        self.assertEqual(fixed[8:11], (0x40004, 1, 0), "Windows NT, an application")

        strings = root.child("StringFileInfo").children
        self.assertEqual([b.key for b in strings], ["040704E4"], "German, Windows-1252")
        self.assertEqual({c.key: c.value for c in strings[0].children}, {
            "CompanyName": "Quellmar Software GmbH",
            "FileDescription": "Installation eines Bildschirmschoners",
            "FileVersion": VERSION,
            "InternalName": "qminst-stub",
            "OriginalFilename": "qminst-stub.exe",
            "ProductName": "Quellmar Installationsprogramm",
            "ProductVersion": VERSION,
        })
        translation = root.child("VarFileInfo").child("Translation").value
        self.assertEqual(struct.unpack("<HH", translation), (0x0407, 1252))

    def test_stub_fits_48_kib(self):
        self.assertLessEqual(len(self.pe.data), STUB_LIMIT)

    def test_relocatable_with_rsrc_last(self):
        self.assertTrue(self.pe.dll_characteristics & pe.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)
        self.assertTrue(self.pe.dll_characteristics & pe.IMAGE_DLLCHARACTERISTICS_NX_COMPAT)
        self.assertFalse(self.pe.characteristics & pe.IMAGE_FILE_RELOCS_STRIPPED)
        rva, size = self.pe.directories[pe.DIRECTORY_BASERELOC]
        self.assertGreater(size, 0, "no base relocations")
        reloc = self.pe.section(".reloc")
        self.assertEqual((reloc.virtual_address, reloc.virtual_size), (rva, size))
        self.assertEqual(self.pe.sections[-1].name, ".rsrc")
        rsrc = self.pe.sections[-1]
        self.assertEqual(rsrc.raw_data + rsrc.raw_size, len(self.pe.data), "nothing behind .rsrc")
        # Each block: page RVA, block size, then 16-bit entries: type 3
        # (HIGHLOW) at an offset in the page, or type 0 padding. Each place
        # a HIGHLOW entry names holds an address inside the image.
        at, end = self.pe.offset_of(rva), self.pe.offset_of(rva) + size
        image = range(self.pe.image_base, self.pe.image_base + self.pe.image_size)
        fixed = 0
        while at < end:
            page, block = self.pe.u32(at), self.pe.u32(at + 4)
            self.assertGreaterEqual(block, 8)
            for k in range(8, block, 2):
                entry = self.pe.u16(at + k)
                self.assertIn(entry >> 12, (0, 3))
                if entry >> 12 == 3:
                    target = self.pe.u32(self.pe.offset_of(page + (entry & 0xFFF)))
                    self.assertIn(target, image, "relocation at 0x%X" % (page + (entry & 0xFFF)))
                    fixed += 1
            at += block
        self.assertEqual(at, end)
        self.assertGreater(fixed, 100)


class TimeStamps(unittest.TestCase):
    def test_every_windows_program_links_without_a_time_stamp(self):
        programs = sorted(p for p in BIN.iterdir()
                          if re.search(r"\.(exe|dll|scr)$", p.name, re.I))
        self.assertGreaterEqual(len(programs), 5, programs)
        for path in programs:
            with self.subTest(program=path.name):
                image = pe.read(path)
                self.assertEqual(image.timestamp, 0)
                rva, size = image.directories[pe.DIRECTORY_EXPORT]
                if size:
                    self.assertEqual(image.u32(image.offset_of(rva) + 4), 0, "export time")


if __name__ == "__main__":
    unittest.main()
