"""An animated PNG of `frames` grey frames, each `side` x `side` pixels of one shade, written
without any imaging library: its frames compress to almost nothing, so twenty frames that each
decode to hundreds of megabytes make a file of a few megabytes.

usage: big_frames.py out.png side frames
"""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    out, side, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    packer = zlib.compressobj(9)
    row = b"\x00" + b"\x80" * side  # filter byte, then the row's grey
    pixels = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
    png += chunk(b"acTL", struct.pack(">II", frames, 0))
    sequence = 0
    for frame in range(frames):
        png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, side, side, 0, 0, 1, 1, 0, 0))
        sequence += 1
        if frame == 0:
            png += chunk(b"IDAT", pixels)
        else:
            png += chunk(b"fdAT", struct.pack(">I", sequence) + pixels)
            sequence += 1
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


main()
