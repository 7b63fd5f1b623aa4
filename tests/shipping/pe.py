"""A PE32 file's headers, sections and resources, read field by field, for
the shipping tests (what Windows' loader and a signing tool look at)."""

import struct
from dataclasses import dataclass
from typing import Dict, List, Tuple

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
DIRECTORY_EXPORT, DIRECTORY_RESOURCE, DIRECTORY_SECURITY, DIRECTORY_BASERELOC = 0, 2, 4, 5
RT_VERSION = 16
RT_MANIFEST = 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD


@dataclass
class Section:
    name: str
    virtual_address: int
    virtual_size: int
    raw_data: int
    raw_size: int


class Pe:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        lfanew = self.u32(60)
        if data[lfanew:lfanew + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.characteristics = self.u16(lfanew + 22)
        self.timestamp = self.u32(lfanew + 8)
        count = self.u16(lfanew + 6)
        optional = lfanew + 24
        if self.u16(optional) != 0x10B:
            raise ValueError("not PE32")
        self.checksum_at = optional + 64
        self.checksum = self.u32(self.checksum_at)
        self.image_base = self.u32(optional + 28)
        self.image_size = self.u32(optional + 56)
        self.dll_characteristics = self.u16(optional + 70)
        self.directories: List[Tuple[int, int]] = [
            struct.unpack_from("<II", data, optional + 96 + 8 * i)
            for i in range(self.u32(optional + 92))]
        table = optional + self.u16(lfanew + 20)
        self.sections = []
        for i in range(count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append(Section(name, va, vsize, raw, rsize))

    def u16(self, at: int) -> int:
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at: int) -> int:
        return struct.unpack_from("<I", self.data, at)[0]

    def section(self, name: str) -> Section:
        return next(s for s in self.sections if s.name == name)

    def offset_of(self, rva: int) -> int:
        for s in self.sections:
            if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
                return rva - s.virtual_address + s.raw_data
        raise ValueError("RVA 0x%X lies in no section" % rva)

    def resources(self) -> Dict[Tuple[object, int, int], Tuple[int, int]]:
        """Every resource: (type, name, language) -> (file offset, size) of its
        data; a named type or name is given as its text."""
        rva, _ = self.directories[DIRECTORY_RESOURCE]
        root = self.offset_of(rva)
        found = {}

        def key(name: int):
            if not name & 0x80000000:
                return name
            at = root + (name & 0x7FFFFFFF)
            return self.data[at + 2:at + 2 + 2 * self.u16(at)].decode("utf-16-le")

        def walk(at: int, path: tuple):
            entries = self.u16(at + 12) + self.u16(at + 14)
            for i in range(entries):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                if target & 0x80000000:
                    walk(root + (target & 0x7FFFFFFF), path + (key(name),))
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, root + target)
                    found[path + (key(name),)] = (self.offset_of(data_rva), size)

        walk(root, ())
        return found

    def resource(self, type_, name) -> bytes:
        for (t, n, _), (at, size) in self.resources().items():
            if t == type_ and n == name:
                return self.data[at:at + size]
        raise KeyError("no resource %r %r" % (type_, name))


@dataclass
class VersionNode:
    """One node of a version resource: its key, its value (text for a text
    node, bytes otherwise) and its children."""
    key: str
    value: object
    children: List["VersionNode"]

    def child(self, key: str) -> "VersionNode":
        return next(c for c in self.children if c.key == key)


def version_node(data: bytes, at: int = 0) -> Tuple[VersionNode, int]:
    """The node at AT and the offset behind it. Each node: WORD length (of
    the whole node), WORD value length (in characters for a text value, in
    bytes otherwise), WORD type (1 text, 0 binary), the key as NUL-terminated
    UTF-16, padding to 4 bytes, the value, padding, then the children."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if kind == 1:
        raw = data[value_at:value_at + 2 * value_length].decode("utf-16-le")
        value: object = raw[:-1] if raw.endswith("\0") else raw
        value_end = value_at + 2 * value_length
    else:
        value = data[value_at:value_at + value_length]
        value_end = value_at + value_length
    children = []
    child = (value_end + 3) & ~3
    while child < end:
        node, child = version_node(data, child)
        children.append(node)
        child = (child + 3) & ~3
    return VersionNode(key, value, children), end


def read(path) -> Pe:
    with open(path, "rb") as f:
        return Pe(f.read())
