#!/usr/bin/env python3
"""Writes the data files packed into the end-to-end launcher: OUT_DIR/<name> for each."""
import os
import random
import sys

out = sys.argv[1]
files = {
    "hello.txt": b"hello from the payload\r\n",
    "empty.dat": b"",
    "chunk_32768.bin": bytes((i * 7) & 0xFF for i in range(32768)),
    "chunk_32769.bin": bytes((i * 13) & 0xFF for i in range(32769)),
    "nested.txt": b"three levels down\n",
    "dup_first.txt": b"the first of two records with one name\n",
    "dup_second.txt": b"the second replaces it\n",
    "blocker.txt": b"a file where a directory is wanted\n",
    # Fixed pseudo-random bytes: zstd cannot shrink them, so the payload stays small
    # only in name.
    "large.bin": random.Random(9).randbytes(3 * 1024 * 1024),
}
os.makedirs(out, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)
