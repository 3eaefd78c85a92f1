#!/usr/bin/env python3
"""Writes a payload file the way any tool may: the container byte by byte, compressed
with the zstd command-line tool, "WUZ" in front. Independent of the project's packer.

Usage: write_payload.py OUT.wuz [NAME=PATH | @LIST]...
NAME is the record's name (use / or \\ as separator; written as \\), PATH the file whose
bytes it holds; a LIST file holds one NAME=PATH per line. No entries gives a container
that is only the end marker.
"""
import struct
import subprocess
import sys


def record(name, data):
    return name.replace("/", "\\").encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(data)) + data


def container(files, end=True):
    return b"".join(record(n, d) for n, d in files) + (b"\0\0" if end else b"")


def compress(data, *options):
    """From standard input: no content size in the frame, a window descriptor present."""
    return subprocess.run(["zstd", "-q", "-c", "-19", *options], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def main():
    out, entries = sys.argv[1], []
    for argument in sys.argv[2:]:
        if argument.startswith("@"):
            with open(argument[1:], encoding="utf-8") as fh:
                entries += [line.rstrip("\n") for line in fh if line.strip()]
        else:
            entries.append(argument)
    files = []
    for entry in entries:
        name, path = entry.split("=", 1)
        with open(path, "rb") as fh:
            files.append((name, fh.read()))
    payload = b"WUZ" + compress(container(files))
    with open(out, "wb") as fh:
        fh.write(payload)


if __name__ == "__main__":
    main()
