#!/usr/bin/env python3
"""The tree that the Windows packer's tests pack: an application library that the packer
accepts (tests/support/write_library.py's, with bytes after its image), non-ASCII names (one
outside the BMP), nested folders, an empty file, a file whose path passes 260 characters even
relative to the tree, and about 1.5 MiB of compressible data so that the frame is compressed
in more than one job.

Usage: make_packer_fixture.py OUT_DIR   (rewritten from scratch when it exists)
"""
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from write_library import image  # noqa: E402

FILES = {
    "app.dll": image("library") + bytes(range(256)) * 64,
    "readme.txt": b"top-level file\r\n",
    "empty.dat": b"",
    "\u00dcn\u00efc\u00f6d\u00e9 dir/\u65e5\u672c\u8a9e.txt": "\u3053\u3093\u306b\u3061\u306f\n".encode(),
    "\u00dcn\u00efc\u00f6d\u00e9 dir/deep/er/emoji \U0001F600.txt": b"outside the BMP\n",
    "data/Mixed Case.bin": bytes(range(255, -1, -1)) * 16,
    # Five folders of 60 characters: the Windows API's 260 are passed below the tree itself.
    "/".join(f"long {i} ".ljust(60, "x") for i in range(1, 6)) + "/deep file.txt": b"far down\n",
}


def compressible(size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
    generator = random.Random(11)
    out = bytearray()
    while len(out) < size:
        out += generator.choice(words) + b" " + str(generator.randrange(1000)).encode() + b"\n"
    return bytes(out[:size])


def main():
    out = sys.argv[1]
    if os.path.isdir(os.path.join(out, "data")) and os.path.isfile(os.path.join(out, "app.dll")):
        shutil.rmtree(out)
    files = dict(FILES)
    files["data/big.bin"] = compressible(1536 * 1024 + 12345)
    for name, data in files.items():
        path = os.path.join(out, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main()
