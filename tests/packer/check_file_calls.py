"""Fails when a source of the packer outside its file layer calls the file system itself.

On Windows the layer (packer/file_access, folder_listing, system_files) hands every call the
extended-length form of its path, without which a path past 260 characters fails on machines
that have not switched long paths on, and opens inputs without blocking on a named pipe. Wine
has no such limit, so no run under it can show a call that bypasses the layer: this check
does, on the sources (.cpp and .h) of every folder the packer is built from, its resources
library's included, which opens no file at all. Usage: check_file_calls.py DIR...
"""
import pathlib
import re
import sys

LAYER = {"packer/file_access.cpp", "packer/folder_listing.cpp", "packer/system_files.cpp"}

# std::filesystem operations that touch the disk (the path-only ones; the predicates below
# are allowed on a status that the layer returned).
OPERATIONS = re.compile(
    r"\b(?:fs|std::filesystem)::(?:status|symlink_status|file_size|is_empty|canonical|weakly_canonical|"
    r"create_directory|create_directories|rename|remove|remove_all|copy|copy_file|"
    r"directory_iterator|recursive_directory_iterator|last_write_time|resize_file|permissions|"
    r"hard_link_count|equivalent|space)\s*\(")
PREDICATE = re.compile(
    r"\b(?:fs|std::filesystem)::(?:exists|is_directory|is_regular_file|is_symlink|is_other|"
    r"is_block_file|is_character_file|is_fifo|is_socket)\s*\(\s*(?P<argument>[\w:]*)")
# A stream opened at construction or by .open(), and the wide API's calls by name.
STREAMS = re.compile(r"\bstd::[io]?fstream\s+\w+\s*\(|\b\w+\.open\s*\(\s*[^)\s]|\b_wfopen\b|\bfopen\s*\(")
WIDE_API = re.compile(r"\b(?:CreateFileW|CreateDirectoryW|DeleteFileW|RemoveDirectoryW|MoveFileExW|"
                      r"CopyFileW|GetFileAttributesW|GetFileAttributesExW|FindFirstFileW|FindFirstFileExW)\s*\(")


def bypasses(line):
    """True when `line` reaches the file system without the layer."""
    if OPERATIONS.search(line) or STREAMS.search(line):
        return True
    for match in PREDICATE.finditer(line):
        argument = match.group("argument")
        if not (argument.startswith("files::") or argument.endswith("status")):
            return True
    for match in WIDE_API.finditer(line):
        rest = line[match.end():]
        if not (rest.startswith("extended_path(") or rest.startswith('L"')):
            return True
    return False


# The check's own cases, so that a change to the patterns cannot quietly let everything through.
SELF_TEST = [
    ("  fs::create_directories(path_.parent_path(), ec);", True),
    ("  const auto size = fs::file_size(resolved, ec);", True),
    ("  if (fs::is_directory(path, ec)) throw", True),
    ("  std::ifstream in(path, std::ios::binary);", True),
    ("  in_.open(path, std::ios::binary);", True),
    ("  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,", True),
    ("  files::create_directories(path_.parent_path(), ec);", False),
    ("  if (!fs::exists(files::symlink_status(folder, ec))) return;", False),
    ("  if (fs::is_regular_file(status)) {", False),
    ("  files::open(in, path, std::ios::binary);", False),
    ("  const std::unique_ptr<CompressedInput> input = source.open();", False),
    ("  HANDLE h = CreateFileW(extended_path(path).c_str(), 0,", False),
    ("  HANDLE input = CreateFileW(L\"NUL\", GENERIC_READ,", False),
    ("  const fs::path base = fs::temp_directory_path(ec);", False),
]


def main():
    for line, expected in SELF_TEST:
        if bypasses(line) != expected:
            print(f"the check itself is wrong about: {line.strip()}")
            return 1
    found = []
    for folder in map(pathlib.Path, sys.argv[1:]):
        for source in sorted([*folder.glob("*.cpp"), *folder.glob("*.h")]):
            name = f"{folder.name}/{source.name}"
            if name in LAYER:
                continue
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                if not line.lstrip().startswith("//") and bypasses(line):
                    found.append(f"{name}:{number}: {line.strip()}")
    for place in found:
        print(f"{place}\n  calls the file system past packer/file_access.h (use files:: or extended_path)")
    return 1 if found or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
