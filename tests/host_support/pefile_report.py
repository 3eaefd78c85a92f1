"""Reports what an independent PE reader (Debian's python3-pefile) sees in an executable,
one fact per line, for the tests to compare with what was meant to be written:
  checksum FIELD COMPUTED
  image SIZE_OF_IMAGE SIZE_OF_INITIALIZED_DATA SECTION_ALIGNMENT FILE_ALIGNMENT
  section NAME VA VIRTUAL_SIZE RAW_OFFSET RAW_SIZE CHARACTERISTICS
  directory INDEX RVA SIZE            (only those in use)
  resource TYPE ID LANGUAGE SIZE      (tree order)
  fixed FIELD VALUE                   (the version block's fixed part, field by field)
  strings KEY                         (a string table of the version block)
  string KEY VALUE                    (its strings, UTF-8)
  translation LANGUAGE CODE_PAGE      (hexadecimal, as the version block has them)
  warning TEXT                        (whatever pefile finds odd)
Numbers are decimal unless said otherwise. With a second argument, a folder, each resource's
data is also written there as TYPE-ID-LANGUAGE.bin."""
import os
import re
import sys

import pefile


def whole_pairs(text):
    """pefile decodes a version string unit by unit and writes each half of a surrogate
    pair as an escape ("\\ud83d\\ude00"): the pair's character instead."""
    return re.sub(r"\\u(d[89ab][0-9a-f]{2})\\u(d[c-f][0-9a-f]{2})",
                  lambda m: chr(0x10000 + ((int(m[1], 16) - 0xD800) << 10) + int(m[2], 16) - 0xDC00),
                  text)


pe = pefile.PE(sys.argv[1])
data_folder = sys.argv[2] if len(sys.argv) > 2 else None
header = pe.OPTIONAL_HEADER
print("checksum", header.CheckSum, pe.generate_checksum())
print("image", header.SizeOfImage, header.SizeOfInitializedData, header.SectionAlignment,
      header.FileAlignment)
for section in pe.sections:
    print("section", section.Name.rstrip(b"\0").decode(), section.VirtualAddress,
          section.Misc_VirtualSize, section.PointerToRawData, section.SizeOfRawData,
          section.Characteristics)
for index, directory in enumerate(header.DATA_DIRECTORY):
    if directory.VirtualAddress or directory.Size:
        print("directory", index, directory.VirtualAddress, directory.Size)
resource_root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
for kind in resource_root.entries if resource_root else []:
    for name in kind.directory.entries:
        for language in name.directory.entries:
            print("resource", kind.id, name.id, language.id, language.data.struct.Size)
            if data_folder:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                with open(os.path.join(data_folder, "%s-%s-%s.bin" % (kind.id, name.id, language.id)),
                          "wb") as out:
                    out.write(data)
for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
    for field in fixed.__keys__:
        print("fixed", field[0], getattr(fixed, field[0]))
version_entries = [entry for info in getattr(pe, "FileInfo", []) for entry in info]
for entry in version_entries:
    for table in getattr(entry, "StringTable", []):
        print("strings", table.LangID.decode())
        for key, value in table.entries.items():
            print("string", key.decode(), whole_pairs(value.decode()))
for entry in version_entries:
    for var in getattr(entry, "Var", []):
        for value in var.entry.values():
            print("translation", value)
for warning in pe.get_warnings():
    print("warning", warning.replace("\n", " "))
