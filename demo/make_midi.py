#!/usr/bin/env python3
"""Writes the Aquarium screen saver's tune: a Standard MIDI File (format 1,
480 ticks a quarter note) of nine bars, a vibraphone melody over a warm pad.

Usage: make_midi.py OUT.MID
"""
import struct
import sys

TICKS = 480  # per quarter note
EIGHTH = TICKS // 2
TEMPO_US = 600000  # per quarter note: 100 beats a minute

# Note numbers.
G4, A4, B4 = 67, 69, 71
C5, D5, E5, F5, G5, A5 = 72, 74, 76, 77, 79, 81
R = None  # a rest

# The melody, bar by bar, as (note, length in eighths); each bar is 8 eighths.
MELODY = [
    [(E5, 2), (A5, 1), (G5, 1), (E5, 2), (C5, 2)],
    [(F5, 2), (A5, 1), (G5, 1), (F5, 2), (C5, 2)],
    [(E5, 2), (G5, 1), (E5, 1), (D5, 2), (C5, 2)],
    [(D5, 2), (B4, 2), (G4, 2), (R, 2)],
    [(A4, 1), (C5, 1), (E5, 1), (A5, 1), (G5, 2), (E5, 2)],
    [(F5, 1), (E5, 1), (D5, 1), (C5, 1), (A4, 2), (C5, 2)],
    [(E5, 1), (D5, 1), (C5, 1), (D5, 1), (E5, 2), (G5, 2)],
    [(G5, 2), (B4, 2), (A4, 4)],
    [(A4, 8)],
]

# One chord a bar under the melody: a bass root and three pad notes.
CHORDS = [
    (45, 57, 60, 64),  # A minor
    (41, 57, 60, 65),  # F major
    (48, 55, 60, 64),  # C major
    (43, 55, 59, 62),  # G major
    (45, 57, 60, 64),
    (41, 57, 60, 65),
    (48, 55, 60, 64),
    (43, 55, 59, 62),
    (45, 57, 60, 64),
]

VIBRAPHONE = 11  # General MIDI programs, counted from 0
WARM_PAD = 89


def vlq(value):
    """A MIDI variable-length quantity."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(events):
    """A track chunk from (absolute tick, event bytes), ended by End of Track."""
    data = bytearray()
    now = 0
    for tick, event in sorted(events, key=lambda e: e[0]):
        data += vlq(tick - now) + event
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def meta(kind, payload):
    return bytes([0xFF, kind]) + vlq(len(payload)) + payload


def note(channel, key, start, length, velocity):
    return [
        (start, bytes([0x90 | channel, key, velocity])),
        (start + length, bytes([0x80 | channel, key, 0])),
    ]


def conductor():
    return track([
        (0, meta(0x03, b"Aquarium")),
        (0, meta(0x58, bytes([4, 2, 24, 8]))),  # 4/4
        (0, meta(0x51, TEMPO_US.to_bytes(3, "big"))),
    ])


def melody():
    events = [(0, meta(0x03, b"Melodie")), (0, bytes([0xC0, VIBRAPHONE]))]
    tick = 0
    for bar in MELODY:
        for key, eighths in bar:
            length = eighths * EIGHTH
            if key is not None:
                # A short gap between notes keeps them apart.
                events += note(0, key, tick, length - 20, 88)
            tick += length
    return track(events)


def pad():
    events = [(0, meta(0x03, b"Begleitung")), (0, bytes([0xC1, WARM_PAD]))]
    bar = 8 * EIGHTH
    for i, chord in enumerate(CHORDS):
        for j, key in enumerate(chord):
            events += note(1, key, i * bar, bar - 10, 70 if j == 0 else 52)
    return track(events)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    tracks = [conductor(), melody(), pad()]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TICKS)
    with open(sys.argv[1], "wb") as out:
        out.write(header + b"".join(tracks))


if __name__ == "__main__":
    main()
