#!/usr/bin/env python3
"""Checks that the committed default icons are what the generator draws.

    check_default_icons.py MAKE_DEFAULT_ICONS_PY ICONS_FOLDER

Runs the generator into a temporary folder and compares each committed PNG with the fresh
one by header and by inflated image data (the filtered pixel rows): a different zlib may
compress differently, but the pixels and filters must be the same. Prints one line per
icon and exits non-zero on the first difference.
"""

import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)


def chunks(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    position = 8
    while position < len(png):
        (length,) = struct.unpack(">I", png[position:position + 4])
        kind = png[position + 4:position + 8]
        yield kind, png[position + 8:position + 8 + length]
        position += 12 + length


def picture(png):
    header = None
    data = b""
    for kind, body in chunks(png):
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            data += body
    return header, zlib.decompress(data)


def main():
    generator, committed = Path(sys.argv[1]), Path(sys.argv[2])
    failed = 0
    with tempfile.TemporaryDirectory() as fresh:
        subprocess.run([sys.executable, str(generator), fresh], check=True)
        for size in SIZES:
            name = f"icon-{size}.png"
            same = picture((committed / name).read_bytes()) == picture((Path(fresh) / name).read_bytes())
            print(f"{name}: {'same picture' if same else 'DIFFERS from the generator output'}")
            failed += not same
    print(f"{len(SIZES) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
