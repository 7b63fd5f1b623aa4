#!/usr/bin/env python3
"""Ends the stub's .rsrc section exactly behind the 4 "LASTRES" bytes.

The resource compiler pads every resource's data to 8 bytes, so the section's
virtual size runs 4 bytes past the anchor data. The payload is written from
the anchor on and must follow the last item of the section: this sets the
section's VirtualSize (and the resource data directory's size) to end at the
anchor data. Only padding is dropped; nothing that is mapped changes.
"""
import struct
import sys


def main(path):
    with open(path, "r+b") as f:
        d = bytearray(f.read())
        lfanew = struct.unpack_from("<I", d, 60)[0]
        count = struct.unpack_from("<H", d, lfanew + 6)[0]
        optional = lfanew + 24
        table = optional + 224
        for i in range(count):
            header = table + 40 * i
            if d[header:header + 6] == b".rsrc\0":
                break
        else:
            sys.exit("trim_rsrc: no .rsrc section in " + path)
        va, raw = struct.unpack_from("<I", d, header + 12)[0], struct.unpack_from("<I", d, header + 20)[0]
        # First entries of the type, name and language levels, then the data entry.
        entry = raw + 16
        for _ in range(2):
            entry = raw + 16 + (struct.unpack_from("<I", d, entry + 4)[0] & 0x7FFFFFFF)
        rva, size = struct.unpack_from("<II", d, raw + struct.unpack_from("<I", d, entry + 4)[0])
        end = rva + size - va
        struct.pack_into("<I", d, header + 8, end)
        struct.pack_into("<I", d, optional + 96 + 2 * 8 + 4, end)  # resource directory size
        f.seek(0)
        f.write(d)


if __name__ == "__main__":
    main(sys.argv[1])
