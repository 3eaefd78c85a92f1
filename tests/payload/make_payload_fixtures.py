#!/usr/bin/env python3
"""Writes the payload fixtures of the stream reader's tests into OUT_DIR.

Each fixture is a payload file NAME.wuz ("WUZ" + compressed stream [+ trailing bytes]),
made with the zstd command-line tool from containers written here byte by byte, so that
the reader is tested on frames that the project's own packer did not make. Well-formed
fixtures get NAME.expected: one line per record, "name<TAB>size<TAB>fnv1a-64", then "end".
fixtures.cmake lists "NAME|DECLARED_LENGTH" pairs (empty length: the rest of the file).

Usage: make_payload_fixtures.py OUT_DIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from write_library import image  # noqa: E402
from write_payload import compress, container, record  # noqa: E402

ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def pattern(size, seed):
    """Deterministic, compressible but not trivially so."""
    out = bytearray()
    x = seed or 1
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += b"line %08d of fixture %d\r\n" % (x % 100000000, seed)
    return bytes(out[:size])


def zstd(data, *options):
    return compress(data, *options)


def header_length(frame):
    fhd = frame[4]
    fcs_flag, single, did_flag = fhd >> 6, (fhd >> 5) & 1, fhd & 3
    fcs = [1 if single else 0, 2, 4, 8][fcs_flag]
    return 5 + (0 if single else 1) + [0, 1, 2, 4][did_flag] + fcs


FILES = [
    # A library verify accepts, with bytes after its image: 70002 bytes in all.
    ("app.dll", image("library") + pattern(70002 - len(image("library")), 1)),
    ("readme.txt", pattern(300, 2)),
    ("empty.dat", b""),
    ("lib\\exact_chunk.bin", pattern(32768, 3)),
    ("lib\\one_past_chunk.bin", pattern(32769, 4)),
    ("lib\\deep\\er\\nested.txt", pattern(131072, 5)),
    ("data\\" + "n" * 1018, pattern(10, 6)),  # a name of 1023 units
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fixtures = []

    def put(name, payload, declared=None, files=None):
        with open(os.path.join(out, name + ".wuz"), "wb") as fh:
            fh.write(payload)
        if files is not None:
            lines = ["%s\t%d\t%016x" % (n, len(d), fnv1a64(d)) for n, d in files] + ["end"]
            with open(os.path.join(out, name + ".expected"), "w", newline="") as fh:
                fh.write("\r\n".join(lines) + "\r\n")
        fixtures.append("%s|%s" % (name, "" if declared is None else declared))

    body = container(FILES)
    frame = zstd(body)

    # Well-formed payloads, each with the listing that walking it must print.
    put("well_formed", b"WUZ" + frame, files=FILES)
    put("trailing_bytes", b"WUZ" + frame + b"\x00" * 9 + b"garbage!", files=FILES)
    half = len(body) // 2
    put("two_frames", b"WUZ" + zstd(body[:half]) + zstd(body[half:]), files=FILES)
    skippable = struct.pack("<II", 0x184D2A50, 5) + b"skip!"
    put("skippable_first", b"WUZ" + skippable + frame, files=FILES)
    put("no_checksum_long_window", b"WUZ" + zstd(body, "--no-check", "--long=27"), files=FILES)
    only_library = [FILES[0]]
    put("library_only", b"WUZ" + zstd(container(only_library)), files=only_library)

    # A raw stream of exactly two windows, for the reader's window arithmetic.
    put("two_windows", b"WUZ" + zstd(pattern(2 * 131072, 7)))

    # Defects, each of which must end the process with its message and status 2.
    for i in range(3):
        bad = bytearray(b"WUZ" + frame)
        bad[i] ^= 0x20
        put("bad_magic_%d" % i, bytes(bad))
    no_check = zstd(body, "--no-check")
    damaged = bytearray(no_check)
    damaged[header_length(no_check)] |= 0x06  # block type 3 is reserved
    put("damaged_frame", b"WUZ" + bytes(damaged))
    assert frame[4] & 0x20 == 0, "expected a window descriptor"
    wide = bytearray(frame)
    wide[5] = 0x90  # window 2^28
    put("window_too_large", b"WUZ" + bytes(wide))
    with_dict = bytearray(frame)
    with_dict[4] = (with_dict[4] & ~3) | 1
    with_dict[6:6] = b"\x2a"  # dictionary id 42, right after the window descriptor
    put("dictionary_id", b"WUZ" + bytes(with_dict))
    assert frame[4] & 0x04, "expected a content checksum"
    wrong_sum = bytearray(frame)
    wrong_sum[-1] ^= 0xFF
    put("checksum_mismatch", b"WUZ" + bytes(wrong_sum))
    put("declared_too_short", b"WUZ" + frame, declared=len(frame) - 8)
    put("missing_end_marker", b"WUZ" + zstd(container(FILES, end=False)))
    oversize = "app.dll".encode("utf-16-le") + b"\0\0" + struct.pack("<Q", 100000) + b"MZ" * 100
    put("size_beyond_data", b"WUZ" + zstd(oversize))
    put("not_a_frame", b"WUZ" + pattern(4096, 8))

    with open(os.path.join(out, "fixtures.cmake"), "w") as fh:
        fh.write("set(PAYLOAD_FIXTURES\n  %s)\n" % "\n  ".join('"%s"' % f for f in fixtures))


if __name__ == "__main__":
    main()
