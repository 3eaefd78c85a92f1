"""Reports what an independent PE reader (Debian's python3-pefile) sees in an executable,
one fact per line, for the packer's tests to compare with what `build` meant to write:
  checksum FIELD COMPUTED
  image SIZE_OF_IMAGE SIZE_OF_INITIALIZED_DATA SECTION_ALIGNMENT FILE_ALIGNMENT
  section NAME VA VIRTUAL_SIZE RAW_OFFSET RAW_SIZE CHARACTERISTICS
  directory INDEX RVA SIZE            (only those in use)
  resource TYPE ID LANGUAGE SIZE      (tree order)
  string KEY VALUE                    (the version block's strings, UTF-8)
  warning TEXT                        (whatever pefile finds odd)
Numbers are decimal."""
import sys

import pefile

pe = pefile.PE(sys.argv[1])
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
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            for key, value in table.entries.items():
                print("string", key.decode(), value.decode())
for warning in pe.get_warnings():
    print("warning", warning.replace("\n", " "))
