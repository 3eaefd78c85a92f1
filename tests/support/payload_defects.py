#!/usr/bin/env python3
"""The defects a payload may have, one table for every reader of payloads that is tested:
the launcher's stream reader (tests/payload, on probe executables that carry each payload)
and the packer's `verify` and `list` (tests/packer, on payload files). Each row is the
payload, the length its header declares (None: all of it), and what each reader must make
of it:
  message  the launcher's message, the first line verify prints
  detail   a piece of the second line verify prints, which says where the defect lies
  walk     the exit status of the probe's walk (tests/payload/payload_probe.c): 2 when the
           stream reader itself ends with the message; 0 when the stream reads to its end and
           only the launcher's later steps refuse it; 3 when a name outgrows the launcher's
           buffer; None when no probe carries the payload (an image cannot hold one shorter
           than the magic, which the launcher reads in place)

The payloads are made from the same sound container as the stream reader's well-formed
fixtures, compressed with the zstd command-line tool, so that neither reader is tested on
frames that the project's own packer made.

Usage: payload_defects.py OUT_DIR
writes each payload as a file a reader sees it (NAME.wuz, cut at its declared length) and
the table for C++ (payload_defects.inc), for the packer's tests.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from write_library import image  # noqa: E402
from write_payload import compress, container  # noqa: E402

NO_HEADER = "Error, couldn't find attached data header."
UNDECODABLE = "Error, couldn't decode attached data."
NO_APPLICATION = "Error, attached data holds no application library."


def pattern(size, seed):
    """Deterministic, compressible but not trivially so."""
    out = bytearray()
    x = seed or 1
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += b"line %08d of fixture %d\r\n" % (x % 100000000, seed)
    return bytes(out[:size])


def header_length(frame):
    fhd = frame[4]
    fcs_flag, single, did_flag = fhd >> 6, (fhd >> 5) & 1, fhd & 3
    fcs = [1 if single else 0, 2, 4, 8][fcs_flag]
    return 5 + (0 if single else 1) + [0, 1, 2, 4][did_flag] + fcs


# The sound container: seven records, the first a library verify accepts.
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


def defects():
    """(name, payload, declared, message, detail, walk) for every defect."""
    body = container(FILES)
    frame = compress(body)
    rows = []

    def row(name, payload, message, detail, walk=2, declared=None):
        rows.append((name, payload, declared, message, detail, walk))

    for i in range(3):
        bad = bytearray(b"WUZ" + frame)
        bad[i] ^= 0x20
        row("bad_magic_%d" % i, bytes(bad), NO_HEADER, "[%s]" % " ".join("%02X" % b for b in bad[:3]))
    row("empty_file", b"", NO_HEADER, "[]", walk=None)
    row("not_a_frame", b"WUZ" + pattern(4096, 8), UNDECODABLE, "Unknown frame descriptor")
    no_check = compress(body, "--no-check")
    damaged = bytearray(no_check)
    damaged[header_length(no_check)] |= 0x06  # block type 3 is reserved
    row("damaged_frame", b"WUZ" + bytes(damaged), UNDECODABLE, "Data corruption detected")
    assert frame[4] & 0x20 == 0, "expected a window descriptor"
    wide = bytearray(frame)
    wide[5] = 0x90  # window 2^28
    row("window_too_large", b"WUZ" + bytes(wide), UNDECODABLE, "Frame requires too much memory for decoding")
    with_dict = bytearray(frame)
    with_dict[4] = (with_dict[4] & ~3) | 1
    with_dict[6:6] = b"\x2a"  # dictionary id 42, right after the window descriptor
    row("dictionary_id", b"WUZ" + bytes(with_dict), UNDECODABLE, "Dictionary mismatch")
    assert frame[4] & 0x04, "expected a content checksum"
    wrong_sum = bytearray(frame)
    wrong_sum[-1] ^= 0xFF
    row("checksum_mismatch", b"WUZ" + bytes(wrong_sum), UNDECODABLE, "Restored data doesn't match checksum")
    row("declared_too_short", b"WUZ" + frame, UNDECODABLE, "the compressed stream ends while reading",
        declared=len(frame) - 8)
    row("missing_end_marker", b"WUZ" + compress(container(FILES, end=False)), UNDECODABLE,
        "the compressed stream ends while reading the name of record %d" % (len(FILES) + 1))
    oversize = "app.dll".encode("utf-16-le") + b"\0\0" + struct.pack("<Q", 100000) + b"MZ" * 100
    row("size_beyond_data", b"WUZ" + compress(oversize), UNDECODABLE,
        "the compressed stream ends while reading the data of record 1 'app.dll', 100000 bytes")
    row("empty_container", b"WUZ" + compress(container([])), NO_APPLICATION, "the container holds no record",
        walk=0)
    row("name_over_1023_units", b"WUZ" + compress(container([("n" * 1024, b"x")])), UNDECODABLE,
        "the name of record 1 is longer than 1023 UTF-16 units", walk=3)
    return rows


def write_table(path, rows):
    """The table for C++, kPayloadDefects; a walk of -1 stands for None."""
    def literal(text):
        return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')

    lines = ["// Generated by tests/support/payload_defects.py, which says what each column means.",
             "struct PayloadDefect {",
             "  const char* name;  // the payload file NAME.wuz; the probe payload_probe_NAME",
             "  const char* message;",
             "  const char* detail;",
             "  int walk;  // -1: no probe carries the payload",
             "};",
             "const PayloadDefect kPayloadDefects[] = {"]
    lines += ["    {%s, %s, %s, %d}," % (literal(name), literal(message), literal(detail), -1 if walk is None else walk)
              for name, _, _, message, detail, walk in rows]
    lines.append("};")
    with open(path, "w") as fh:
        fh.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rows = defects()
    for name, payload, declared, _, _, _ in rows:
        with open(os.path.join(out, name + ".wuz"), "wb") as fh:
            fh.write(payload if declared is None else payload[:3 + declared])
    write_table(os.path.join(out, "payload_defects.inc"), rows)


if __name__ == "__main__":
    main()
