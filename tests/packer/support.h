// Helpers for the packer's tests: the tool and the zstd program as real processes, and
// containers and payloads assembled by hand.
#ifndef VORNIX_TESTS_PACKER_SUPPORT_H
#define VORNIX_TESTS_PACKER_SUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files_and_processes.h"
#include "name_pair_cases.h"

namespace vornix::test {

// Runs the vornix-onefile tool built with these tests.
RunResult run_tool(std::vector<std::string> args, const RunOptions& options = {});
// Runs the zstd command-line program with `args`.
RunResult run_zstd(std::vector<std::string> args);

// An application library that tests/support/write_library.py wrote: a 64-bit x86-64 DLL that
// exports run_code (`kind` "library"), or one with the single defect that the script's KIND
// names. Bytes appended to a library keep it one, as data after an image's sections do.
std::string test_library(const std::string& kind = "library");

using Record = std::pair<std::u16string, std::string>;  // name, data

// Container bytes: each record as name units, 0x0000, 64-bit size, data; then the end marker.
std::string container_of(const std::vector<Record>& records, bool end_marker = true);
// Parses a container that must be complete and followed by nothing.
std::vector<Record> parse_container(const std::string& bytes);

// Compresses bytes with the zstd program (reading a file, so the size is known, unless
// `from_stdin`) and returns the frames it writes.
std::string zstd_compress(const std::string& bytes, const std::vector<std::string>& options,
                          bool from_stdin = false);
// Decompresses a payload file's frame (skipping the magic) with the zstd program.
std::string zstd_decompress_payload(const fs::path& payload);

// The table of name pairs that Windows takes as one or as two (tests/support/name_pair_cases.txt).
std::vector<vornix_test::NamePairCase> name_pair_cases();
// UTF-8 as UTF-16, by the standard library's converter rather than the packer's.
std::u16string utf16_of(const std::string& utf8);

}  // namespace vornix::test

#endif
