#!/usr/bin/env python3
"""Writes the payload fixtures of the stream reader's tests into OUT_DIR.

Each fixture is a payload file NAME.wuz ("WUZ" + compressed stream [+ trailing bytes]),
made with the zstd command-line tool from containers written here byte by byte, so that
the reader is tested on frames that the project's own packer did not make. Well-formed
fixtures get NAME.expected: one line per record, "name<TAB>size<TAB>fnv1a-64", then "end".
fixtures.cmake lists "NAME|DECLARED_LENGTH" pairs (empty length: the rest of the file).
The defects come from the table that the packer's verify is tested on as well
(tests/support/payload_defects.py), written here with it as payload_defects.inc.

Usage: make_payload_fixtures.py OUT_DIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from payload_defects import FILES, defects, pattern, write_table  # noqa: E402
from write_payload import compress, container  # noqa: E402


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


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
    frame = compress(body)

    # Well-formed payloads, each with the listing that walking it must print.
    put("well_formed", b"WUZ" + frame, files=FILES)
    put("trailing_bytes", b"WUZ" + frame + b"\x00" * 9 + b"garbage!", files=FILES)
    half = len(body) // 2
    put("two_frames", b"WUZ" + compress(body[:half]) + compress(body[half:]), files=FILES)
    skippable = struct.pack("<II", 0x184D2A50, 5) + b"skip!"
    put("skippable_first", b"WUZ" + skippable + frame, files=FILES)
    put("no_checksum_long_window", b"WUZ" + compress(body, "--no-check", "--long=27"), files=FILES)
    only_library = [FILES[0]]
    put("library_only", b"WUZ" + compress(container(only_library)), files=only_library)

    # A raw stream of exactly the reader's first fill and one window, for its arithmetic.
    put("fill_and_window", b"WUZ" + compress(pattern(4096 + 131072, 7)))

    # The defects of the shared table, each in a probe of its own but those no image can carry.
    rows = defects()
    for name, payload, declared, _, _, walk in rows:
        if walk is not None:
            put(name, payload, declared)
    write_table(os.path.join(out, "payload_defects.inc"), rows)

    with open(os.path.join(out, "fixtures.cmake"), "w") as fh:
        fh.write("set(PAYLOAD_FIXTURES\n  %s)\n" % "\n  ".join('"%s"' % f for f in fixtures))


if __name__ == "__main__":
    main()
