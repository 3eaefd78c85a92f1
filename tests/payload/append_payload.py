#!/usr/bin/env python3
"""Writes an executable whose payload lies after its image, independently of the packer:

    append_payload.py IMAGE PAYLOAD DECLARED_LENGTH OUT

IMAGE is an executable whose image locator is empty ("VornixOnefileLoc", RVA 0, layout 1,
file offset 0). OUT is IMAGE followed by the payload's header ("VornixOnefilePld" and the
declared length, 8 bytes little-endian; an empty DECLARED_LENGTH: the rest of the file) and
PAYLOAD, with the locator's file offset (8 bytes little-endian at locator + 24) pointing at
that header."""
import struct
import sys

LOCATOR = b"VornixOnefileLoc"
HEADER = b"VornixOnefilePld"


def main(image_path, payload_path, declared, out_path):
    image = bytearray(open(image_path, "rb").read())
    payload = open(payload_path, "rb").read()
    at = image.find(LOCATOR)
    if at < 0 or image.find(LOCATOR, at + 1) >= 0:
        raise SystemExit(f"{image_path}: not exactly one image locator")
    rva, layout, offset = struct.unpack_from("<IIQ", image, at + 16)
    if (rva, layout, offset) != (0, 1, 0):
        raise SystemExit(f"{image_path}: the image locator is not empty: {(rva, layout, offset)}")
    struct.pack_into("<Q", image, at + 24, len(image))
    length = int(declared) if declared else len(payload) - 3
    with open(out_path, "wb") as out:
        out.write(bytes(image) + HEADER + struct.pack("<Q", length) + payload)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
