"""Writes the smallest Windows library that passes for an application library, or one with
a single defect, for the packer's checks of APP. The launcher never loads these: the
Windows tests use libraries that mingw links.

    write_library.py OUTPUT [KIND]

KIND: library (the default: a 64-bit x86-64 DLL whose export table names run_code and
"helper"), x86 (a 32-bit DLL with a PE32 header), arm64 (an ARM64 DLL), program (the
library without the DLL flag), x86-program (the 32-bit DLL without the DLL flag),
no-run-code (exports "helper" alone), truncated-exports (the export directory's size ends
before the names do).

One section, ".text" at address 0x1000, holds the code (xor eax, eax; ret) and, from byte
16, the export directory, its address, name pointer and ordinal tables, the library's name
and the export names, in that order, as linkers lay them out.
"""
import struct
import sys

KINDS = ("library", "x86", "arm64", "program", "x86-program", "no-run-code", "truncated-exports")
SECTION_RVA = 0x1000
FILE_ALIGNMENT = 0x200
HEADERS_SIZE = 0x200
CODE = b"\x31\xc0\xc3"  # xor eax, eax; ret
EXPORTS_AT = 16  # in the section


def export_table(names, table_rva):
    count = len(names)
    address_table = table_rva + 40
    name_table = address_table + 4 * count
    ordinal_table = name_table + 4 * count
    library_name = ordinal_table + 2 * count
    strings = b"app.dll\0"
    name_rvas = []
    for name in names:
        name_rvas.append(library_name + len(strings))
        strings += name + b"\0"
    out = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, library_name, 1, count, count,
                      address_table, name_table, ordinal_table)
    out += b"".join(struct.pack("<I", SECTION_RVA) for _ in names)
    out += b"".join(struct.pack("<I", rva) for rva in name_rvas)
    out += b"".join(struct.pack("<H", i) for i in range(count))
    return out + strings, name_rvas[-1] - table_rva


def image(kind):
    names = [b"helper"] if kind == "no-run-code" else [b"helper", b"run_code"]
    table, last_name = export_table(names, SECTION_RVA + EXPORTS_AT)
    table_size = last_name + 3 if kind == "truncated-exports" else len(table)
    data = CODE.ljust(EXPORTS_AT, b"\xcc") + table
    raw_size = (len(data) + FILE_ALIGNMENT - 1) // FILE_ALIGNMENT * FILE_ALIGNMENT
    data = data.ljust(raw_size, b"\0")

    pe32 = kind in ("x86", "x86-program")
    machine = {"x86": 0x014C, "x86-program": 0x014C, "arm64": 0xAA64}.get(kind, 0x8664)
    # EXECUTABLE_IMAGE, and LARGE_ADDRESS_AWARE or 32BIT_MACHINE; DLL for all but the program.
    characteristics = 0x0002 | (0x0100 if pe32 else 0x0020) | (0 if kind.endswith("program") else 0x2000)
    directories = [(0, 0)] * 16
    directories[0] = (SECTION_RVA + EXPORTS_AT, table_size)
    image_size = SECTION_RVA + (len(data) + 0xFFF) // 0x1000 * 0x1000

    if pe32:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 2, 40, raw_size, 0, 0, 0,
                               SECTION_RVA, SECTION_RVA, 0x10000000, 0x1000, FILE_ALIGNMENT,
                               6, 0, 0, 0, 6, 0, 0, image_size, HEADERS_SIZE, 0, 3, 0x0140,
                               0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 2, 40, raw_size, 0, 0, 0,
                               SECTION_RVA, 0x180000000, 0x1000, FILE_ALIGNMENT,
                               6, 0, 0, 0, 6, 0, 0, image_size, HEADERS_SIZE, 0, 3, 0x0160,
                               0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", rva, size) for rva, size in directories)

    dos = b"MZ".ljust(0x3C, b"\0") + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, len(optional), characteristics)
    section = struct.pack("<8sIIIIIIHHI", b".text", len(CODE.ljust(EXPORTS_AT) + table), SECTION_RVA,
                          raw_size, HEADERS_SIZE, 0, 0, 0, 0, 0x60000020)  # code, execute, read
    headers = (dos + b"PE\0\0" + file_header + optional + section).ljust(HEADERS_SIZE, b"\0")
    return headers + data


def main():
    kind = sys.argv[2] if len(sys.argv) > 2 else "library"
    if len(sys.argv) not in (2, 3) or kind not in KINDS:
        sys.exit("usage: write_library.py OUTPUT [" + "|".join(KINDS) + "]")
    with open(sys.argv[1], "wb") as out:
        out.write(image(kind))


if __name__ == "__main__":
    main()
