#!/usr/bin/env python3
"""Writes the scale benchmark's payload: a mix of the files a screen-saver
installer carries, the same bytes on every run.

Usage: make_scale_payload.py OUTDIR BYTES PROGRAMS_DIR

Writes files into OUTDIR until they add up to at least BYTES, in an order in
which every leading part of the list is itself mixed: whichever kind lies
furthest below its share comes next. The shares of the bytes:

- programs (40 %): the 32-bit Windows programs and DLLs of PROGRAMS_DIR
  (*.dll, *.exe), copied in name order; once they are used up, again with
  the round's number appended, so no two files are the same.
- bitmaps (30 %): 24-bit BMPs of 640 x 480 to 1024 x 768, shaded patterns
  with grain, drifting from row to row.
- text (15 %): 200 KB to 2 MB of sentences of made-up words, the words
  drawn with falling frequency like a language's.
- songs (15 %): Standard MIDI Files of 40 to 200 KB, four to eight tracks
  of bars drawn from a few motifs, each played in a few ways.

Prints the files' paths, one a line, in that order, the first being a
program (the screen saver), and writes the same list to OUTDIR/files.txt.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
from make_midi import vlq  # noqa: E402  (MIDI numbers of variable length)

SHARES = {"programs": 0.40, "bitmaps": 0.30, "text": 0.15, "songs": 0.15}
BMP_SIZES = [(640, 480), (800, 600), (1024, 768)]


def bitmap(rng):
    width, height = rng.choice(BMP_SIZES)
    row = width * 3  # a multiple of 4 for these widths: no padding
    # One long row of shaded colour with grain; each picture row is a slice
    # of it, shifted a little further each row, its shades changed every few
    # rows: long matches, but not only matches.
    grain = [rng.randrange(12) for _ in range(2 * row)]
    phase = [rng.uniform(0, 6.28) for _ in range(3)]
    base = bytearray(2 * row)
    for x in range(2 * width):
        for c in range(3):
            shade = 96 + 80 * ((x * (c + 2) // 7 + int(40 * phase[c])) % 256) / 255
            base[3 * x + c] = min(255, int(shade) + grain[3 * x + c])
    base = bytes(base)
    rows = []
    table = bytes(range(256))
    for y in range(height):
        if y % 6 == 0:
            lift = rng.randrange(-24, 25)
            table = bytes(max(0, min(255, v + lift)) for v in range(256))
        shift = 3 * ((y * 5 + (y * y) // 97) % width)
        rows.append(base[shift:shift + row].translate(table))
    pixels = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


class Words:
    """Made-up words with falling frequencies, and paragraphs of them."""

    def __init__(self, rng):
        syllables = [a + b for a in "bdfgklmnprstvwz" for b in ["a", "e", "i", "o", "u", "ei", "au"]]
        words = set()
        while len(words) < 6000:
            words.add("".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))))
        self.words = sorted(words)
        rng.shuffle(self.words)
        self.cumulative = []
        total = 0.0
        for rank in range(len(self.words)):
            total += 1.0 / (rank + 1)
            self.cumulative.append(total)
        self.paragraphs = [self.paragraph(rng) for _ in range(20000)]

    def sentence(self, rng):
        words = rng.choices(self.words, cum_weights=self.cumulative, k=rng.randint(4, 22))
        words[0] = words[0].capitalize()
        return " ".join(words) + rng.choice([".", ".", ".", ",", "?", "!"])

    def paragraph(self, rng):
        """Sentences wrapped at 72 columns, ended by an empty line."""
        lines, line, width = [], [], 0
        for _ in range(rng.randint(2, 9)):
            for word in self.sentence(rng).split(" "):
                if width + len(word) > 72 and line:
                    lines.append(" ".join(line))
                    line, width = [], 0
                line.append(word)
                width += len(word) + 1
        lines.append(" ".join(line))
        return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")

    def text(self, rng, size):
        out, length = [], 0
        while length < size:
            block = rng.choice(self.paragraphs)
            out.append(block)
            length += len(block)
        return b"".join(out)


def song(rng, size):
    ticks = 480
    bar = 4 * ticks
    scale = [0, 2, 3, 5, 7, 8, 10]
    root = rng.randrange(40, 52)
    conductor = (b"\x00\xff\x58\x04\x04\x02\x18\x08" + b"\x00\xff\x51\x03" +
                 rng.randrange(400000, 800000).to_bytes(3, "big") + b"\x00\xff\x2f\x00")
    tracks = [conductor]
    count = rng.randint(4, 8)
    for channel in range(count):
        # A bar is a run of (key, velocity, sounding ticks, silent ticks).
        steps = rng.choice([2, 4, 8])
        motifs = []
        for _ in range(rng.randint(4, 10)):
            motif = []
            for _ in range(steps):
                key = root + 12 * (channel % 3) + rng.choice(scale) + 12 * rng.randint(0, 1)
                gap = rng.randrange(10, 40)
                motif.append((key, rng.randrange(50, 110), bar // steps - gap, gap))
            motifs.append(motif)

        # A bar's events begin at its first tick; each ends with the delta to
        # the next event.
        # Each motif is played in a few ways: transposed or not, each note a
        # little louder or softer and a little early or late, as played.
        def events(motif, up):
            out = bytearray()
            for key, velocity, sounding, gap in motif:
                late = rng.randrange(-4, 5)
                out += bytes([0x90 | channel, key + up, velocity + rng.randrange(-12, 13)])
                out += vlq(sounding + late) + bytes([0x80 | channel, key + up, 0]) + vlq(gap - late)
            return bytes(out)

        ways = [[events(m, rng.choice([0, 0, 0, 2, 5, 7])) for _ in range(8)] for m in motifs]
        name = b"Spur%02d" % channel
        parts = [b"\x00\xff\x03" + vlq(len(name)) + name + b"\x00" +
                 bytes([0xC0 | channel, rng.randrange(128)]) + b"\x00"]
        length = 0
        while length < size // count:
            parts.append(rng.choice(rng.choice(ways)))
            length += len(parts[-1])
        tracks.append(b"".join(parts) + b"\xff\x2f\x00")
    chunks = [b"MTrk" + struct.pack(">I", len(t)) + t for t in tracks]
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), ticks) + b"".join(chunks)


def programs(directory):
    names = sorted(n for n in os.listdir(directory) if n.lower().endswith((".dll", ".exe")))
    if not names:
        sys.exit("make_scale_payload.py: no programs in " + directory)
    round_ = 0
    while True:
        for n in names:
            with open(os.path.join(directory, n), "rb") as f:
                data = f.read()
            if round_:
                data += b"round %d" % round_
            yield n, data
        round_ += 1


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    outdir, target, programs_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(20240613)
    words = Words(rng)
    made = dict.fromkeys(SHARES, 0)
    program_source = programs(programs_dir)
    total = 0
    paths = []
    while total < target:
        # The first file is a program: the screen saver.
        kind = "programs" if not paths else min(SHARES, key=lambda k: made[k] - SHARES[k] * total)
        number = len(paths)
        if kind == "programs":
            name, data = next(program_source)
            name = "%05d_%s" % (number, name)
        elif kind == "bitmaps":
            name, data = "%05d_bild.bmp" % number, bitmap(rng)
        elif kind == "text":
            name, data = "%05d_text.txt" % number, words.text(rng, rng.randrange(200_000, 2_000_000))
        else:
            name, data = "%05d_lied.mid" % number, song(rng, rng.randrange(40_000, 200_000))
        path = os.path.join(outdir, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
        made[kind] += len(data)
        total += len(data)
    with open(os.path.join(outdir, "files.txt"), "w") as f:
        f.write("".join(p + "\n" for p in paths))
    sys.stdout.write("".join(p + "\n" for p in paths))


if __name__ == "__main__":
    main()
